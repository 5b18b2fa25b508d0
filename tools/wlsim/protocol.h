// What the preloaded shim and wlsim exchange for each intercepted driver ioctl, over a unix
// SOCK_SEQPACKET connection (one connection per request, host byte order).
#pragma once

#include <cstdint>

constexpr uint32_t wlsim_magic = 0x574c5331;  // "WLS1"
constexpr uint32_t wlsim_max_record = 2048;

struct WlsimRequest {
    uint32_t magic;
    uint32_t ioctl_number;
    char ifname[16];
    uint32_t length;  // record bytes that follow
};

struct WlsimReply {
    int32_t result;  // what ioctl returns
    int32_t error;   // errno when result < 0
    uint32_t length; // record bytes that follow, copied back into the caller's buffer
};
