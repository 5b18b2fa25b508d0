# End-to-end tests of cp, mv, ln, rm, chmod, chown, mkdir and mknod.
gateway_add_gtest(copy_modes_tests
  ${CMAKE_CURRENT_LIST_DIR}/copy_modes_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/copy_modes_copy_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/copy_modes_modes_test.cpp
  DEPENDS quillon)
