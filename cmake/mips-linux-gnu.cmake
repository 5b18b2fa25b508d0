# Toolchain for the gateway's own target: 32-bit big-endian MIPS, Debian's cross compiler.
# Programs and tests built with it run here under qemu-user.
#
# GATEWAY_CROSS_PREFIX names a prefix with the target's own libbz2 and mbed TLS (include/, lib/),
# as scripts/cross-mips-libs.sh builds it; quillon needs it, auth and linectl do not.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/mips-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips-static -L /usr/mips-linux-gnu)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GATEWAY_CROSS_PREFIX)
if(GATEWAY_CROSS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${GATEWAY_CROSS_PREFIX})
  set(CMAKE_C_FLAGS_INIT "-isystem ${GATEWAY_CROSS_PREFIX}/include")
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${GATEWAY_CROSS_PREFIX}/include")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${GATEWAY_CROSS_PREFIX}/lib")
endif()
