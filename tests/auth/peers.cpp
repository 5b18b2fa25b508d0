/*
 * Runs a RADIUS server and a wired supplicant as child processes of a test world. Each constructor
 * writes its configuration under the world's paths before it spawns the process, and the server's
 * constructor returns only once the log says it is ready. From then on tests watch the peers
 * through the files they write: the captured logs and the accounting detail. The destructors stop
 * the processes through the world, which must therefore outlive both objects.
 */
#include "peers.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "run.h"

using testing_support::read_file;

namespace {

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::trunc);
    f << text;
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

// Returns the raw status of system(), so callers can rely only on 0 meaning success.
int sh(const std::string &command) { return system(command.c_str()); }

}  // namespace

bool radius_peers_available()
{
    return access("/usr/sbin/freeradius", X_OK) == 0 && access("/usr/sbin/wpa_supplicant", X_OK) == 0 &&
           access("/usr/sbin/nft", X_OK) == 0 &&
           access("/etc/freeradius/3.0/radiusd.conf", R_OK) == 0;
}

FreeRadius::FreeRadius(AuthWorld &world, const std::string &name, const std::string &users, const std::string &netns)
    : world_(world), dir_(world.path(name))
{
    const std::string raddb = dir_ + "/raddb";
    // The steps are chained with &&, so the first failure makes the whole status nonzero. The sed
    // edits move paths into dir_, comment out user and group so the server keeps the account that
    // started it, and drop the reject delay so tests need not wait for refusals.
    const std::string setup =
        "mkdir -p " + dir_ + "/log/radacct " + dir_ + "/run && cp -a /etc/freeradius/3.0 " + raddb +
        " && sed -i -e 's|^raddbdir = .*|raddbdir = " + raddb + "|' -e 's|^logdir = .*|logdir = " + dir_ +
        "/log|' -e 's|^run_dir = .*|run_dir = " + dir_ + "/run|' -e 's|^\\s*user = freerad|#&|' "
        "-e 's|^\\s*group = freerad|#&|' -e 's/^\\(\\s*\\)reject_delay = .*/\\1reject_delay = 0/' "
        "-e 's/^\\(\\s*\\)auth = no/\\1auth = yes/' " + raddb +
        "/radiusd.conf";
    if (sh(setup) != 0)
        throw std::runtime_error("cannot copy the freeradius configuration");
    // Our clients only, and every one must sign its requests.
    write_text(raddb + "/clients.conf",
               "client local { ipaddr = 127.0.0.0/8\n secret = " + radius_secret +
                   "\n require_message_authenticator = yes\n}\n"
                   "client wired { ipaddr = 10.0.0.0/8\n secret = " + radius_secret +
                   "\n require_message_authenticator = yes\n}\n");
    const std::string authorize = raddb + "/mods-config/files/authorize";
    // The test's users go before the stock entries because freeradius reads this file from the top
    // and stops at the first match without Fall-Through.
    write_text(authorize, users + "\n" + read_file(authorize));
    pid_ = world_.spawn({"freeradius", "-f", "-l", "stdout", "-d", raddb}, dir_ + "/server.log", netns);
    if (!world_.wait_file(dir_ + "/server.log", "Ready to process requests", 20000))
        throw std::runtime_error("freeradius did not start: " + log());
}

FreeRadius::~FreeRadius() { world_.stop(pid_); }

std::string FreeRadius::log() const
{
    // An unreadable log gives an empty string, so building an error message from it cannot throw a
    // second exception.
    try {
        return read_file(dir_ + "/server.log");
    } catch (...) {
        return "";
    }
}

std::string FreeRadius::detail() const
{
    std::string out;
    // A shell is needed to expand the wildcards; before the first accounting record nothing
    // matches and the result is empty.
    testing_support::RunResult r =
        testing_support::run_program("/bin/sh", {"sh", "-c", "cat " + dir_ + "/log/radacct/*/detail-* 2>/dev/null"});
    out = r.out;
    return out;
}

bool FreeRadius::wait_detail(const std::string &needle, int timeout_ms) const
{
    // Looks before it checks the time, so text already there is found even with a timeout of 0.
    // With 100 it looks at 0, 50, 100 and 150, then gives up.
    for (int waited = 0;; waited += 50) {
        if (detail().find(needle) != std::string::npos)
            return true;
        if (waited > timeout_ms)
            return false;
        usleep(50000);
    }
}

Supplicant::Supplicant(AuthWorld &world, const std::string &name, const std::string &network)
    : world_(world), name_(name)
{
    const std::string conf = world.path(name + ".conf");
    write_text(conf, "ctrl_interface=" + world.path(name + ".ctrl") + "\nap_scan=0\neapol_version=2\nnetwork={\n" +
                         network + "\n}\n");
    pid_ = world_.spawn({"wpa_supplicant", "-D", "wired", "-i", "sta0", "-c", conf, "-dd", "-K", "-t"},
                        world.path(name + ".log"));
}

Supplicant::~Supplicant() { stop(); }

void Supplicant::stop()
{
    world_.stop(pid_);
    // Forgets the pid, since the destructor calls stop() again and the number may belong to
    // another process by then.
    pid_ = -1;
}

std::string Supplicant::log() const
{
    try {
        return read_file(world_.path(name_ + ".log"));
    } catch (...) {
        return "";
    }
}

bool Supplicant::wait_log(const std::string &needle, int timeout_ms) const
{
    return world_.wait_file(world_.path(name_ + ".log"), needle, timeout_ms);
}
