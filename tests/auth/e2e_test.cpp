// End to end: auth started as the gateway's scripts start it, in a network namespace of its own
// with veth interfaces for the wireless and wired sides, driver and control daemon simulated by
// wlsim.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "auth/network.h"
#include "hex.h"
#include "run.h"
#include "world.h"

namespace {

using testing_support::build_path;
using testing_support::read_file;
using testing_support::run_program;


// Runs the real auth program and judges it from outside: exit status, printed text, pid file, FIFO
// and the driver requests found in wlsim's log. The usual path is to build an AuthWorld, write the
// configuration, start wlsim, start auth, fetch the daemon's pid and wait for "fifo open" before
// reading anything. That order matters because start_auth returns once the parent has detached,
// while the daemon is still starting. Tests that need a network namespace skip themselves where
// none can be made. The last two tests leave the daemon out and check the link-layer functions and
// the binary's library list.
const std::string wpa2_psk = "ssid = IEEE\nencryption = 4\nauthentication = 2\nwpa2UnicastCipher = 2\n"
                             "usePassphrase = 1\npsk = password\n";
// The key that the passphrase and SSID in wpa2_psk map to. WPA mixes the SSID into this key, so
// changing either setting there means changing this value too.
const std::string pmk_hex = "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e";
const std::string version_line = "IEEE 802.1x (WPA) daemon, version 1.8e\n";

// The driver requests wlsim logged, in order, as "ID LENGTH HEX".
std::vector<std::string> requests(const std::string &log)
{
    // A logged "request 18 wl0 2 1200" becomes "18 2 1200". The id, interface name and length must
    // be separated by spaces, as substr throws when the second space is absent.
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = log.find("request ", pos)) != std::string::npos) {
        size_t end = log.find('\n', pos);
        std::string line = log.substr(pos + 8, end - pos - 8);
        // drop the interface name
        size_t sp = line.find(' ');
        size_t sp2 = line.find(' ', sp + 1);
        out.push_back(line.substr(0, sp) + line.substr(sp2));
        // On a last line without a newline `end` is npos; the next find then starts past the end
        // and stops the loop.
        pos = end;
    }
    return out;
}

// `argv` includes the program name, so a complete command line has five entries.
struct CommandLineCase {
    std::vector<std::string> argv;
    std::string out;
    int status;
};

// Needs no namespace or root, since these command lines are turned down before start-up gets
// going.
TEST(AuthStartup, CommandLineErrors)
{
    const std::string usage = "Usage: auth wlan-interface eth-interface mode conf-file\n";
    const std::string bad_mode = "\nArgument 4 is invalid. Valid value are: auth, client-infra or client-adhoc\n";
    // The argument count is judged first: four entries give the usage text even with a valid mode.
    // An extra argument is no error, so the six-entry case gets as far as its empty mode. Mode
    // names are case-sensitive.
    const CommandLineCase cases[] = {
        {{"auth"}, usage, 255},
        {{"auth", "wl0", "eth0", "auth"}, usage, 255},
        {{"auth", "wl0", "eth0", "ap", "/x.conf"}, bad_mode, 1},
        {{"auth", "wl0", "eth0", "Auth", "/x.conf"}, bad_mode, 1},
        {{"auth", "wl0", "eth0", "", "/x.conf", "extra"}, bad_mode, 1},
    };
    for (const auto &c : cases) {
        auto r = run_program(build_path("auth"), c.argv);
        EXPECT_EQ(r.out, c.out) << c.argv.size();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status) << c.argv.size();
    }
}

// `status` is the detached daemon's exit status, not that of the command that was started.
struct NameCase {
    std::string wlan, eth, out;
    int status;
};

TEST(AuthStartup, InterfaceNamesAndProbing)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    // The text gives 26 as the maximum, yet a name of 26 characters is refused. 25 is the longest
    // that passes, and that case goes on to fail at opening the interface instead.
    const std::string n25(25, 'w'), n26(26, 'w');
    const NameCase cases[] = {
        {n26, "eth0", "[main-328]-ERROR-: String Length of parameter [wlan_interface] exceeds (MAX: 26)\n", 255},
        {"wl0", n26, "[main-337]-ERROR-: String Length of parameter [lan_interface] exceeds (MAX: 26)\n", 255},
        // Short enough, but no such wireless interface.
        {n25, "eth0", "802.1x daemon: open interface failed!\n", 1},
    };
    for (const auto &c : cases) {
        AuthWorld w;
        w.write_config(wpa2_psk);
        // The parent reports 0 even though start-up is about to fail, so the error can only be
        // seen in the daemon's own status and output.
        ASSERT_EQ(w.start_auth({"auth", c.wlan, c.eth, "auth", w.path("auth.conf")}), 0) << "the parent detaches";
        pid_t pid = w.daemon_pid(c.wlan);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(w.wait_daemon(pid), c.status) << c.out;
        EXPECT_EQ(w.auth_output(), c.out);
    }
}

// Probing starts over every second until the wired interface can be read; then start-up goes on.
TEST(AuthStartup, ProbingWaitsForTheWiredInterface)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    AuthWorld w;
    w.write_config(wpa2_psk);
    // The wireless side is simulated from the start, leaving lan9 as the only thing start-up waits
    // for.
    w.start_wlsim();
    ASSERT_EQ(w.start_auth({"auth", "wl0", "lan9", "auth", w.path("auth.conf")}), 0);
    pid_t pid = w.daemon_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(w.daemon_running(pid));
    // The version line is printed after probing, so empty output together with a living daemon
    // means it is still waiting.
    EXPECT_EQ(w.auth_output(), "") << "no wired interface yet";
    EXPECT_EQ(requests(w.wlsim_log()).size(), 0u);
    // Adding the interface while the daemon runs lets the next probing round succeed without a
    // restart.
    ASSERT_EQ(w.in_netns("ip link add lan9 type veth peer name lan9s && ip link set lan9 up"), 0);
    // Polled and not read once, because the daemon may sleep up to a second before it probes
    // again.
    EXPECT_TRUE(w.wait_output(version_line));
    EXPECT_TRUE(w.wait_wlsim("fifo open"));
    // The start notice and the element request, held back until now.
    EXPECT_EQ(requests(w.wlsim_log()).size(), 2u);
}

TEST(AuthStartup, ConfigurationFileMissing)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    AuthWorld w;
    ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("missing.conf")}), 0);
    pid_t pid = w.daemon_pid();
    ASSERT_GT(pid, 0);
    // The configuration is loaded after detaching, so the failure shows as 255 here while
    // start_auth still gave 0.
    EXPECT_EQ(w.wait_daemon(pid), 255);
    EXPECT_EQ(w.auth_output(), "[main-346]-ERROR-: Configuration file [" + w.path("missing.conf") + "] loading FAILED!\n");
}

TEST(AuthStartup, PidFileRefused)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    {
        // A "/" in the interface name would put the pid file elsewhere.
        AuthWorld w;
        w.write_config(wpa2_psk);
        // With this directory in place, opening /var/run/auth-a/b.pid would work. Its absence
        // below therefore shows that the slash itself was refused, not that a directory was
        // lacking.
        mkdir(w.path("var/run/auth-a").c_str(), 0755);
        EXPECT_EQ(w.start_auth({"auth", "a/b", "eth0", "auth", w.path("auth.conf")}), 0);
        EXPECT_EQ(w.auth_output(), "Unable to open pidfile /var/run/auth-a/b.pid\n");
        EXPECT_NE(access(w.path("var/run/auth-a/b.pid").c_str(), F_OK), 0);
    }
    {
        AuthWorld w;
        w.write_config(wpa2_psk);
        // rmdir removes only an empty directory, so this has to happen before anything writes a
        // pid file.
        rmdir(w.path("var/run").c_str());
        EXPECT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
        // The output is compared whole: no version line appears, so start-up did not get that far.
        EXPECT_EQ(w.auth_output(), "Unable to open pidfile /var/run/auth-wl0.pid\n");
    }
}

// Gives type and permissions as text, such as "fifo 644", so that one comparison covers both. A
// path that cannot be examined yields "missing", which tests use to show that a file was removed.
std::string mode_bits(const std::string &path)
{
    struct stat sb {};
    if (stat(path.c_str(), &sb) < 0)
        return "missing";
    char text[32];
    // The mask keeps the set-id and sticky bits besides the permissions, so an unexpected one
    // would show up as a fourth digit.
    snprintf(text, sizeof text, "%s %03o", S_ISFIFO(sb.st_mode) ? "fifo" : S_ISREG(sb.st_mode) ? "file" : "other",
             unsigned(sb.st_mode & 07777));
    return text;
}

TEST(AuthStartup, AuthenticatorComesUp)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    AuthWorld w;
    w.write_config(wpa2_psk);
    w.start_wlsim();
    // A stale file where the FIFO goes is replaced.
    w.write_config("stale", "var/auth-wl0.fifo");
    // Mode 600 differs from the 644 expected later, so a file that was merely reused would be
    // noticed.
    chmod(w.path("var/auth-wl0.fifo").c_str(), 0600);
    // auth inherits this mask. Under 077 a file created with 644 would end up as 600, so the modes
    // checked below show that auth does not depend on its caller's mask. It is put back right
    // after the start.
    umask(077);
    ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
    umask(022);
    pid_t pid = w.daemon_pid();
    ASSERT_GT(pid, 0);
    // By the time the FIFO is open the pid file, the version line and both requests are expected
    // to be there; reading earlier would race with the daemon.
    ASSERT_TRUE(w.wait_wlsim("fifo open"));
    EXPECT_TRUE(w.daemon_running(pid));
    EXPECT_EQ(w.auth_output(), version_line);
    EXPECT_EQ(read_file(w.path("var/run/auth-wl0.pid")), std::to_string(pid) + "\n");
    EXPECT_EQ(mode_bits(w.path("var/run/auth-wl0.pid")), "file 644");
    EXPECT_EQ(mode_bits(w.path("var/auth-wl0.fifo")), "fifo 644");
    // The start notice, then the daemon's RSN element (CCMP, PSK) with flag 1.
    const auto reqs = requests(w.wlsim_log());
    ASSERT_EQ(reqs.size(), 2u) << w.wlsim_log();
    EXPECT_EQ(reqs[0], "18 2 1200");
    const std::string rsn = "30140100000fac040100000fac040100000fac020000";
    // The element is 44 hex digits, that is 22 bytes or 0x16. It is padded to a 128-byte field,
    // and 6 bytes of header bring the record to the logged 134.
    EXPECT_EQ(reqs[1], "14 134 0e00" "0001" "0016" + rsn + std::string(2 * 128 - rsn.size(), '0'));

    // SIGTERM ends it by SIGTERM (after wiping its secrets).
    kill(pid, SIGTERM);
    // A death by signal is reported as 128 plus the signal number, 143 here, which keeps it apart
    // from an ordinary exit.
    EXPECT_EQ(w.wait_daemon(pid), 128 + SIGTERM);
}

// `exit_status` is looked at only when `fifo` is false; modes with a FIFO are expected to keep
// running.
struct ModeCase {
    const char *mode;
    std::vector<std::string> requests;
    bool fifo;
    int exit_status;  // -1: keeps running
};

TEST(AuthStartup, ModesAndTheirDriverRequests)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    const std::string rsn = "30140100000fac040100000fac040100000fac020000";
    const std::string ie_request = "14 134 0e00" "0001" "0016" + rsn + std::string(2 * 128 - rsn.size(), '0');
    // The end of the set-key record: 32 key bytes and 63 zeros. With the 28 bytes before the key
    // this makes the 123 in the expected log lines.
    const std::string key_tail = pmk_hex + std::string(2 * 63, '0');
    // The order of requests is part of the expectation. Ad hoc mode installs its key first and
    // sends the start notice last, while the modes that stay running begin with the notice. In wds
    // mode the key is the only request.
    const ModeCase cases[] = {
        {"auth", {"18 2 1200", ie_request}, true, -1},
        {"client-infra", {"18 2 1200", ie_request}, true, -1},
        // Static key: index 0, length 32, group, CCMP, broadcast (ad hoc) or no address (wds).
        {"client-adhoc",
         {"11 123 0b00" "0000" "00000000" "00000020" "00" "04" "ffffffffffff" "0000000000000000" + key_tail, ie_request,
          "18 2 1200"},
         false, 0},
        {"wds", {"11 123 0b00" "0000" "00000000" "00000020" "00" "04" "000000000000" "0000000000000000" + key_tail},
         false, 0},
    };
    for (const auto &c : cases) {
        AuthWorld w;
        w.write_config(wpa2_psk);
        w.start_wlsim();
        ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", c.mode, w.path("auth.conf")}), 0) << c.mode;
        pid_t pid = w.daemon_pid();
        ASSERT_GT(pid, 0);
        // Each branch waits for a settled point, either the open FIFO or the daemon's exit, so
        // that the log compared below is complete.
        if (c.fifo) {
            ASSERT_TRUE(w.wait_wlsim("fifo open")) << c.mode;
            EXPECT_TRUE(w.daemon_running(pid));
        } else {
            EXPECT_EQ(w.wait_daemon(pid), c.exit_status) << c.mode;
            EXPECT_EQ(mode_bits(w.path("var/run/auth-wl0.pid")), "missing") << "removed on exit";
            EXPECT_EQ(mode_bits(w.path("var/auth-wl0.fifo")), "missing");
        }
        EXPECT_EQ(requests(w.wlsim_log()), c.requests) << c.mode;
        EXPECT_EQ(w.auth_output(), version_line) << c.mode;
    }
}

// Something that cannot be removed where the FIFO goes: both texts, status 255.
TEST(AuthStartup, FifoCannotBeMade)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    AuthWorld w;
    w.write_config(wpa2_psk);
    w.start_wlsim();
    // A directory cannot be unlinked like the stale file in AuthenticatorComesUp, so it is still
    // there when mkfifo runs, hence "File exists".
    mkdir(w.path("var/auth-wl0.fifo").c_str(), 0755);
    ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
    pid_t pid = w.daemon_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(w.wait_daemon(pid), 255);
    // The version line comes first because the FIFO is made late in start-up, after the daemon has
    // announced itself.
    EXPECT_EQ(w.auth_output(), version_line + "mkfifo /var/auth-wl0.fifo fifo error: File exists!\n"
                                              "auth-wl0:create fifo error \n");
}

TEST(AuthStartup, PreviousInstanceStopped)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    AuthWorld w;
    w.write_config(wpa2_psk);
    w.start_wlsim();
    ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
    pid_t first = w.daemon_pid();
    ASSERT_GT(first, 0);
    // The first daemon must be fully up before the second start, or its "fifo open" could not be
    // told from the second one's.
    ASSERT_TRUE(w.wait_wlsim("fifo open"));

    // Same interface, hence the same pid file, and that file is how the running daemon is found
    // and stopped.
    ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
    EXPECT_EQ(w.wait_daemon(first), 128 + SIGTERM);
    ASSERT_TRUE(w.wait_wlsim("fifo closed"));
    // "fifo open" alone is already in the log from the first daemon, so a wait for it would return
    // at once. Asking for the close followed by an open proves that the second daemon got there.
    ASSERT_TRUE(w.wait_wlsim("fifo closed\nfifo open\n"));
    pid_t second = w.daemon_pid();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(w.daemon_running(second));
    // The pid file now has to name the second daemon, or the next start would signal a process
    // that is gone.
    EXPECT_EQ(read_file(w.path("var/run/auth-wl0.pid")), std::to_string(second) + "\n");
}

TEST(AuthStartup, PidFileContents)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    {
        // The process the pid file names is asked to stop; the file is not truncated.
        AuthWorld w;
        w.write_config(wpa2_psk);
        w.start_wlsim();
        // Any process can stand in for an old daemon, since only its number in the pid file
        // matters. Being the test's own child, it can be collected with waitpid.
        pid_t victim = fork();
        if (victim == 0) {
            execl("/bin/sleep", "sleep", "60", nullptr);
            // Reached only if execl fails; without it the child would carry on running the tests.
            _exit(127);
        }
        // The 20 digits make the file longer than any new pid line. Writing over the start leaves
        // the rest in place, so the size stays the same while the first line changes.
        const std::string old = std::to_string(victim) + "\n" + std::string(20, '9') + "\n";
        w.write_config(old, "var/run/auth-wl0.pid");
        ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
        int status = 0;
        ASSERT_EQ(waitpid(victim, &status, 0), victim);
        // sleep would end normally after 60 seconds, so the signal is checked and not just the end
        // of the process.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        pid_t pid = w.daemon_pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(w.wait_wlsim("fifo open"));
        const std::string now = read_file(w.path("var/run/auth-wl0.pid"));
        EXPECT_EQ(now.size(), old.size());
        // Only the text up to the first newline is compared; what follows is left over from the
        // old contents.
        EXPECT_EQ(now.substr(0, now.find('\n') + 1), std::to_string(pid) + "\n");
    }
    {
        // Text that is no number kills nothing and start-up goes on.
        AuthWorld w;
        w.write_config(wpa2_psk);
        w.start_wlsim();
        w.write_config("not a pid\n", "var/run/auth-wl0.pid");
        ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
        pid_t pid = w.daemon_pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(w.wait_wlsim("fifo open"));
        EXPECT_EQ(w.auth_output(), version_line);
    }
}

TEST(AuthStartup, BrokenConfigurationStillStarts)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    AuthWorld w;
    // The length is passed explicitly because the text begins with a zero byte, at which a plain C
    // string would end.
    w.write_config(std::string("\x00\x01\xff\xfe junk\n= = =\nssid\n", 20) + std::string(300, 'x') + "\n");
    w.start_wlsim();
    // Makes wlsim fail request 18, the start notice. It has to be in force before auth starts, as
    // that is the first request sent.
    w.wlsim("fail 18");
    ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
    pid_t pid = w.daemon_pid();
    ASSERT_GT(pid, 0);
    // Nothing is configured: the FIFO is made and the daemon then sleeps. A failed request is
    // not retried and not fatal.
    ASSERT_TRUE(w.wait_wlsim("fifo open"));
    EXPECT_TRUE(w.daemon_running(pid));
    // The failed notice is logged once and the element request still follows it; a retry would
    // bring the count to three.
    EXPECT_EQ(requests(w.wlsim_log()).size(), 2u);
    EXPECT_EQ(w.auth_output(), version_line);
}

// RADIUS sockets exist only with 802.1X or MAC authentication active: the authentication socket
// connected to the server and the accounting one to the accounting server.
TEST(AuthStartup, RadiusSocketsOnlyWhenUsed)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    const std::string servers = "rsIP = 10.77.0.2\nrsPort = 1812\nrsPassword = secret\n"
                                "accountRsIP = 10.77.0.3\naccountRsPort = 1813\naccountRsPassword = acct\n";
    // The first case names both servers but uses a pre-shared key, so no socket may appear. The
    // second leaves accountRsEnabled out and still expects the accounting socket, which shows that
    // the setting does not decide whether the socket exists.
    const struct {
        std::string config;
        std::vector<std::string> peers;
    } cases[] = {
        {wpa2_psk + servers, {}},
        {"encryption = 0\nenable1x = 1\n" + servers, {"10.77.0.2:1812", "10.77.0.3:1813"}},
        {"encryption = 0\nenable1x = 1\naccountRsEnabled = 1\n" + servers, {"10.77.0.2:1812", "10.77.0.3:1813"}},
        {"encryption = 0\nenableMacAuth = 1\naccountRsEnabled = 1\n" + servers, {"10.77.0.2:1812", "10.77.0.3:1813"}},
    };
    for (const auto &c : cases) {
        AuthWorld w;
        w.write_config(c.config);
        w.start_wlsim();
        ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
        ASSERT_GT(w.daemon_pid(), 0);
        ASSERT_TRUE(w.wait_wlsim("fifo open"));
        // ss leaves out the header with -H and prints numbers with -n, so each line is one UDP
        // socket and ports are not turned into service names. Connecting a UDP socket sends
        // nothing, so no server has to answer.
        ASSERT_EQ(w.in_netns("ss -Hun > " + w.path("udp")), 0);
        const std::string udp = read_file(w.path("udp"));
        size_t sockets = 0;
        for (char ch : udp)
            sockets += ch == '\n';
        // The exact count catches a surplus socket, which the search for each peer below would
        // miss.
        EXPECT_EQ(sockets, c.peers.size()) << udp;
        for (const auto &peer : c.peers)
            EXPECT_NE(udp.find(peer), std::string::npos) << udp;
    }
}

// Garbage of every kind through the FIFO, then events of every kind: the daemon stays up and
// still handles the next message.
TEST(AuthEvents, FifoMessagesOfEveryKind)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    AuthWorld w;
    // Pre-authentication is switched on because the final message of this test relies on it.
    w.write_config(wpa2_psk + "enablePreAuth = 1\n");
    w.start_wlsim();
    ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
    pid_t pid = w.daemon_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(w.wait_wlsim("fifo open"));

    const std::string sta = "02:00:00:00:00:07";
    // "raw" entries give the message bytes themselves, while "event" entries give an event's
    // bytes. Lengths run from a single byte to about 2000, so short, truncated and oversized reads
    // are all covered.
    const std::vector<std::string> garbage = {
        "raw 00",
        "raw 0000000001 03 00 020000000007 0000",            // another message kind
        "raw 0000000002",                                    // no event
        "raw " + std::string(2 * 1600, 'f'),                 // a full buffer of junk
        "raw 0000000002 " + std::string(2 * 2000, 'a'),      // longer than one read
        "event 03 00 020000000007 00ff dd",                  // element length past the end
        "event 03 00 0200",                                  // truncated address
        "event 29 00 ffff 0011",                             // frame length past the end
        "event 29 00 0004 00112233",                         // frame shorter than its header
        "event 08 00 020000000007 0000",                     // counters missing
        "event 63 00 01 02 03",                              // unknown id
        "event 01",                                          // no event
    };
    for (const auto &g : garbage)
        w.wlsim(g);
    // The order matters: the station must associate before its later events mean anything, and its
    // disassociation near the end frees the slot used by the station that follows.
    const std::vector<std::string> events = {
        "assoc " + sta + " 30140100000fac040100000fac040100000fac020000",
        "reassoc " + sta + " dd160050f20101000050f20201000050f20201000050f202",
        "auth " + sta,
        "reauth " + sta,
        "eapol-start " + sta,
        "eapol " + sta + " 0 0205000601",          // EAP Response/Identity
        "eapol " + sta + " 2",                      // Logoff
        "eapol 02:00:00:00:00:99 1",                // unknown station
        "frame ffffffffffff020000000007888e01010000",  // not to the wireless MAC
        "mic-failure " + sta,
        "disassoc " + sta + " 3",
        "deauth " + sta,
        "cipher 47 4",
    };
    for (const auto &e : events)
        w.wlsim(e);
    // The commands are carried out by another process, so the log is searched for errors only
    // after wlsim has caught up.
    ASSERT_TRUE(w.sync_wlsim());
    EXPECT_EQ(w.wlsim_log().find("error"), std::string::npos) << w.wlsim_log();
    // Sent last as a probe. The FIFO keeps its order, so a reaction to this message shows that the
    // daemon has read past everything before it.
    w.wlsim("preauth-start 02:00:00:00:00:08");
    EXPECT_TRUE(w.wait_output("lib1x_search_supp: got DOT11_EVENT_EAPOLSTART_PREAUTH\n"));
    EXPECT_TRUE(w.daemon_running(pid));
    // The new station starts afresh in the slot the disassociated one left.
    EXPECT_TRUE(w.wait_output("global->AuthKeyMethod = 0\n"));
    // The association starts key management; the WPA reassociation of a WPA2-only daemon ends it.
    EXPECT_EQ(w.auth_output(), version_line + "akm_run: EventId = akmsm_EVENT_AuthenticationRequest\n"
                                              "akm_run: EventId = akmsm_EVENT_Disconnect\n"
                                              "lib1x_search_supp: got DOT11_EVENT_EAPOLSTART_PREAUTH\n"
                                              "global->AuthKeyMethod = 0\n");
}

// The link-layer endpoints on real interfaces: frames sent on the wireless one reach the peer
// side of the veth pair (where wlsim's stations live); the error texts of a missing interface.
TEST(AuthEndpoints, LinkLayerSocketsInNamespace)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    AuthWorld w;
    // wlsim has to be listening on the peer interfaces before the child sends, because it logs the
    // frames that are checked at the end.
    w.start_wlsim();
    // Entering the namespace in a child leaves the test process in its own. A gtest failure inside
    // the child would not reach the parent, so each step has an exit code of its own, from 10 to
    // 18.
    pid_t child = fork();
    if (child == 0) {
        int ns = open(("/run/netns/" + w.netns()).c_str(), O_RDONLY);
        if (ns < 0 || setns(ns, CLONE_NEWNET) < 0)
            _exit(10);
        char error[128] = "";
        lib1x_nal_intfdesc *e = open_link_endpoint("wl0", 0x888e, error, sizeof error);
        // Link type 1 is Ethernet, with its 14-byte header. The address has to be the one the
        // interface really carries.
        if (!e || e->link.link_type != 1 || e->link.header_length != 14 || to_hex(e->mac, 6) != "02aa00000001")
            _exit(11);
        // 14 bytes of Ethernet header, 4 of EAPOL header and a 5-byte body, 23 in all. The source
        // address is wl0's own.
        const auto frame = from_hex("02 00 00 00 00 07 02 aa 00 00 00 01 88 8e 01 00 00 05 01 01 00 05 01");
        if (!send_frame(*e, frame.data(), frame.size()))
            _exit(12);
        // A second endpoint on the wired side, with the pre-authentication frame type 0x88c7,
        // shows that interface and protocol are chosen per call.
        lib1x_nal_intfdesc *pre = open_link_endpoint("eth0", 0x88c7, error, sizeof error);
        const auto frame2 = from_hex("02 00 00 00 00 08 02 bb 00 00 00 01 88 c7 01 00 00 04 03 01 00 04");
        if (!pre || !send_frame(*pre, frame2.data(), frame2.size()))
            _exit(13);
        // A failed open must return null and also fill the shared error buffer, so both are
        // tested.
        if (open_link_endpoint("nosuch0", 0x888e, error, sizeof error) ||
            std::string(error) != "get_hwaddr: No such device")
            _exit(14);
        // The loopback interface's link type (772) is neither Ethernet-like nor serial.
        if (open_link_endpoint("lo", 0x888e, error, sizeof error) ||
            std::string(error) != "unknown physical layer type 0x304")
            _exit(18);
        char address[address_text_size];
        uint8_t mac[6];
        if (probe_wired_interface("eth0", address, mac) != Probe::ok || std::string(address) != "10.77.0.1" ||
            to_hex(mac, 6) != "02bb00000001")
            _exit(15);
        // wl0 has no IPv4 address. The probe still succeeds and reports the all-zero address, so a
        // lack of one is not an error.
        if (probe_wired_interface("wl0", address, mac) != Probe::ok || std::string(address) != "0.0.0.0")
            _exit(16);
        if (probe_wireless_interface("nosuch0", mac) != Probe::no_address)
            _exit(17);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The complete frame is expected, header included, so a byte added, lost or changed on the way
    // would show.
    EXPECT_TRUE(w.wait_wlsim("frame wl0s 02000000000702aa00000001888e0100000501010005"));
    EXPECT_TRUE(w.wait_wlsim("frame eth0s 02000000000802bb0000000188c70100000403010004"));
}

}  // namespace

namespace {

// The daemon needs no shared library but the C library and its loader (no C++ runtime, no
// libcrypto).
TEST(AuthBuild, LinksTheCLibraryOnly)
{
#ifdef GATEWAY_SANITIZE
    GTEST_SKIP() << "the sanitizer build links its runtime";
#endif
    testing_support::RunOptions options;
    // The shell needs the caller's PATH to find readelf and grep.
    options.inherit_env = true;
    // The program's path is passed as $0 and quoted, so spaces in it do no harm. The pipeline's
    // status is grep's, so a binary that lists no library at all fails the status check.
    auto r = run_program("/bin/sh", {"sh", "-c", "readelf -d \"$0\" | grep NEEDED", build_path("auth")}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[libc.so"), std::string::npos) << r.out;
    size_t others = 0;
    // Every "[" starts a library name. "[libc.so.6]" and "[ld-..." add 0 and any other name, such
    // as "[libstdc++.so.6]", adds 1.
    for (size_t pos = 0; (pos = r.out.find("[", pos)) != std::string::npos; pos++)
        others += r.out.compare(pos, 8, "[libc.so") != 0 && r.out.compare(pos, 4, "[ld-") != 0;
    EXPECT_EQ(others, 0u) << r.out;
}

}  // namespace
