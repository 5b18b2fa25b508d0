// A daemon endpoint (RADIUS or station side) that is one end of a datagram socket pair, so a test
// reads what the daemon sends and writes what it should receive on the other end.
#pragma once

#include <sys/socket.h>

#include "auth/network.h"

// Makes `e` a fresh endpoint on one end of a new pair; returns the test's end, or -1.
inline int socket_pair_endpoint(lib1x_nal_intfdesc &e)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, sv) != 0)
        return -1;
    e = {};
    e.kind = endpoint_udp;
    e.auth_fd = sv[1];
    e.acct_fd = -1;
    e.link.fd = -1;
    return sv[0];
}
