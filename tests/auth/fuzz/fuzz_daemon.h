// A daemon record for the fuzzers: one 802.1X station whose server and station sockets are
// socket pairs (what the daemon sends is read back and thrown away), driver requests failing.
#pragma once

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/daemon.h"
#include "auth/frames.h"
#include "auth/network.h"
#include "auth/station.h"
#include "../socket_endpoint.h"

// Builds a daemon that runs without a network or a driver: both endpoints are socket pairs whose
// far ends stay in `drains`, and the descriptors for ioctl and FIFO are -1. The constructor sets
// short timers and retry limits, then links the daemon to the network record and that to the
// endpoints. These links point into the object itself, so it must stay where it was built.
struct FuzzDaemon {
    Dot1xDaemon d;
    Dot1xNetwork net;
    lib1x_nal_intfdesc radius, wireless;
    uint8_t wireless_buffer[frame_buffer_size];
    uint8_t secret[64] = "fuzzing";
    int drains[2] = {-1, -1};
    static constexpr uint8_t station_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

    FuzzDaemon()
    {
        init_daemon(d);
        d.settings.enable1x = 1;
        d.settings.rsAWhile = 2;
        d.settings.rsMaxReq = 2;
        d.settings.accounting_enabled = 1;
        d.settings.accountRsAWhile = 1;
        d.settings.accountRsMaxReq = 1;
        d.settings.wep_key_kind = suite_wep104;
        d.settings.group_cipher = suite_wep104;
        d.settings.dot1x_timer_divisor = d.settings.stats_divisor = d.settings.eapol_start_divisor = 10;
        d.settings.session_timeout_enforce = d.settings.idle_timeout_enforce = d.settings.interim_accounting = 1;
        d.servers.primary.secret = {secret, 7};
        d.servers.accounting.secret = {secret, 7};
        net = {};
        net.ioctl_fd = -1;
        memcpy(net.wireless_mac, "\x02\xaa\x00\x00\x00\x01", 6);
        memcpy(net.wired_mac, "\x02\xbb\x00\x00\x00\x01", 6);
        endpoint(radius, 0);
        endpoint(wireless, 1);
        // Accounting shares the authentication socket, so one far end receives both kinds of
        // request.
        radius.acct_fd = radius.auth_fd;
        wireless.recv_buffer = wireless_buffer;
        net.radius = &radius;
        net.wireless = &wireless;
        net.fifo_read = net.fifo_write = -1;
        d.network = &net;
    }
    void endpoint(lib1x_nal_intfdesc &e, int which)
    {
        drains[which] = socket_pair_endpoint(e);
    }
    // Throws away what the daemon sent.
    void drain()
    {
        // The inner loop stops at the first recv that gives nothing or fails, so the far ends must
        // not block; the initial -1 simply fails.
        uint8_t buf[4096];
        for (int fd : drains)
            while (recv(fd, buf, sizeof buf, 0) > 0) {
            }
    }
};
