// Real peers for the end-to-end tests of auth, started inside an AuthWorld: freeradius on the
// wired side and wpa_supplicant (wired driver) as a station on a link wlsim carries.
#pragma once

#include <string>
#include <sys/types.h>

#include "world.h"

// The shared secret every test server uses.
inline const std::string radius_secret = "Swordfish-9";

// freeradius 3.2 from Debian's configuration, with the test's own users and clients: EAP-MD5 by
// default, PEAP/MSCHAPv2 on request, PAP for MAC-address users, accounting into a detail file.
class FreeRadius {
public:
    // `netns` empty: the world's own namespace (the server then listens on 127.0.0.1).
    FreeRadius(AuthWorld &world, const std::string &name, const std::string &users, const std::string &netns = "");
    ~FreeRadius();
    FreeRadius(const FreeRadius &) = delete;
    FreeRadius &operator=(const FreeRadius &) = delete;

    std::string log() const;
    // Everything accounting wrote, from every client.
    std::string detail() const;
    bool wait_detail(const std::string &needle, int timeout_ms = 15000) const;

private:
    AuthWorld &world_;
    std::string dir_;
    pid_t pid_ = -1;
};

// wpa_supplicant on the first station link (sta0) with the wired driver; `network` is the body of
// its network block.
class Supplicant {
public:
    Supplicant(AuthWorld &world, const std::string &name, const std::string &network);
    ~Supplicant();
    Supplicant(const Supplicant &) = delete;
    Supplicant &operator=(const Supplicant &) = delete;

    std::string log() const;
    bool wait_log(const std::string &needle, int timeout_ms = 20000) const;
    void stop();

private:
    AuthWorld &world_;
    std::string name_;
    pid_t pid_ = -1;
};

// Both peers are installed (CI installs them from scripts/deps/auth.txt).
bool radius_peers_available();
