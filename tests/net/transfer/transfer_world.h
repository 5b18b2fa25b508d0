// A private network namespace per test with the real servers the transfer clients meet: apache2
// (Basic, Digest, DAV uploads, ranges, TLS), nginx (ranges, chunked replies, TLS), pyftpdlib, a
// DNS relay (dnsmasq), and fault servers of our own for what real servers never send. Every
// server is a child of the test and ends with it.
#pragma once

#include "run.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <vector>

class TransferWorld : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Servers, each ready to accept when the call returns. Files served over HTTP and FTP are
    // in docroot(); uploads land in uploads().
    void start_apache();      // 127.0.0.1:8080, [::1]:8080 and HTTPS at 127.0.0.1:8443
    void start_nginx();       // 127.0.0.1:8081 and HTTPS at 127.0.0.1:8444; /ssi/ replies chunked
    void start_ftp_server();  // pyftpdlib, user ftpu, password ftpp, at 127.0.0.1:2121 and ::1
    void start_dns();         // dnsmasq: web.test is 127.0.0.1
    void start_fault_http(const std::string &address, int port);
    void start_fault_https(const std::string &address, int port);   // the same over TLS
    void start_fault_ftp(const std::string &address, int port, const std::string &scenario = "");

    std::string docroot() const { return dir / "www"; }
    std::string uploads() const { return dir / "upload"; }
    std::string ca_file() const { return dir / "ca.pem"; }
    std::string fault_log() const { return dir / "fault.log"; }
    std::string path(const std::string &name) const { return dir / name; }

    // Runs quillon's applet in the namespace; SSL_CERT_FILE names the test's CA.
    testing_support::RunResult run(const std::string &applet, const std::vector<std::string> &args,
                                   const std::vector<std::string> &extra_env = {});

    testing_support::TempDir dir;

private:
    void make_certificates();
    pid_t spawn(const std::vector<std::string> &argv, const std::string &log);
    void wait_for_port(const std::string &address, int port, const std::string &log);
    std::vector<pid_t> servers_;
    bool certificates_ = false;
};

// The contents of the files the servers offer: a fixed pseudo-random pattern of any length.
std::string pattern_bytes(size_t length, unsigned seed = 1);
// The fault servers' body (see fault_server.py).
std::string fault_body();
