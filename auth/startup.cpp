// Start-up of the authenticator: command line, pid file, daemon, configuration, interfaces,
// endpoints, keys, FIFO, tick, then the loop of the mode.
#include "auth/startup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "auth/config.h"
#include "auth/driver.h"
#include "auth/event_loop.h"
#include "auth/machines.h"
#include "auth/network.h"
#include "auth/station.h"

// Takes the daemon from its command line to its event loop, with all state in this one global so
// that the SIGTERM and exit handlers can reach its secrets. The order is fixed: the previous
// instance is stopped and the process detached before the configuration is read, and the
// interfaces are probed before the network record copies their addresses. Keys and driver requests
// follow, since they need that record. Authenticator and client-infra modes then wait for the
// FIFO's writer and enter the loop, while client-adhoc and wds install a key and end.
Dot1xDaemon daemon_context;

namespace {

struct ModeName {
    const char *name;
    DaemonMode mode;
};

constexpr ModeName mode_names[] = {
    {"client-infra", mode_client_infra},
    {"client-adhoc", mode_client_adhoc},
    {"auth", mode_authenticator},
    {"wds", mode_wds},
};

// Secrets must not outlive the process in its memory image: SIGTERM (how a newer instance and
// the gateway's scripts stop the daemon) wipes them and then ends the process by SIGTERM as before.
void on_terminate(int sig)
{
    wipe_daemon_secrets(daemon_context);
    // With the default action restored, the raised signal ends the process, and whoever waits for
    // it sees a death by SIGTERM, not a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Covers exit() and a return from main; a death by signal does not run exit handlers, which is why
// on_terminate wipes for itself.
void wipe_at_exit() { wipe_daemon_secrets(daemon_context); }

// The pid file: a previous instance named in it is asked to stop, then our pid goes in.
// An interface name with "/" would put the file (and the process it names) outside /var/run.
void write_pid_file(const char *path, bool name_is_safe)
{
    if (name_is_safe) {
        if (FILE *old = fopen(path, "r")) {
            char line[40];
            int pid;
            // kill() takes 0 and negative numbers as process groups, and 1 is init, so only larger
            // values are signalled.
            if (fgets(line, sizeof line, old) && sscanf(line, "%d", &pid) == 1 && pid > 1)
                kill(pid, SIGTERM);
            fclose(old);
        }
    }
    int fd = -1;
    bool created = false;
    if (name_is_safe) {
        fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // O_EXCL makes this fail if something has appeared at the path since the first open.
            fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            created = fd >= 0;
        }
    }
    // A name with a slash ends here too, as fd was never opened.
    if (fd < 0) {
        printf("Unable to open pidfile %s\n", path);
        exit(0);
    }
    if (created)
        fchmod(fd, 0644);  // whatever the umask
    flock(fd, LOCK_EX | LOCK_NB);
    // Forks, so the pid is read and written only afterwards; the working directory becomes / while
    // the standard streams stay open.
    if (daemon(0, 1) < 0) {
        printf("fork auth error!\n");
        exit(1);
    }
    char text[16];
    int n = snprintf(text, sizeof text, "%d\n", int(getpid()));
    // The pid file only serves the next instance: a failed write does not stop the daemon.
    [[maybe_unused]] ssize_t written = write(fd, text, size_t(n));
    close(fd);
    setsid();
}

enum class Interface { wireless, wired };

void copy_interface_name(char *field, const char *name, Interface which)
{
    // The length must stay below the buffer size, which leaves room for the terminating zero that
    // strcpy adds.
    if (strlen(name) >= ifname_buffer_size) {
        const int max = int(ifname_buffer_size);
        if (which == Interface::wireless)
            printf("[%s-%d]-ERROR-: String Length of parameter [wlan_interface] exceeds (MAX: %d)\n", "main", 328, max);
        else
            printf("[%s-%d]-ERROR-: String Length of parameter [lan_interface] exceeds (MAX: %d)\n", "main", 337, max);
        exit(255);
    }
    strcpy(field, name);
}

void probe_interfaces()
{
    for (;;) {
        // The wired side is retried every second for as long as it takes, whichever way it fails.
        if (probe_wired_interface(eth_ifname, wired_ip_text, wired_mac) != Probe::ok) {
            sleep(1);
            continue;
        }
        Probe p = probe_wireless_interface(wlan_ifname, wireless_mac);
        if (p == Probe::ok)
            return;
        // A wireless interface without a readable address ends the daemon; only a socket that
        // would not open is retried, and the wired probe is then repeated as well.
        if (p == Probe::no_address) {
            printf("802.1x daemon: open interface failed!\n");
            exit(1);
        }
        sleep(1);
    }
}

// Runs after load_config, so these values replace anything it put in the same fields.
void runtime_defaults(Dot1xDaemon &d)
{
    d.settings.stats_divisor = 10;
    d.settings.session_timeout_enforce = 1;
    d.settings.idle_timeout_enforce = 1;
    d.settings.interim_accounting = 1;
    // Mixing time and pid gives a restarted daemon a different starting point, even within the
    // same second.
    d.acct_session_counter = uint32_t(time(nullptr)) ^ uint32_t(getpid());
    setup_accounting(d);
}

void key_defaults(Dot1xDaemon &d)
{
    d.wep_replay_counter[0] = 0xfffffff0;
    d.wep_replay_counter[1] = 0;
    d.settings.descriptor_type = 254;
    d.settings.group_retry_limit = 2;
    d.settings.fourway_retry_limit = 5;
    d.settings.dot1x_timer_divisor = 10;
    d.settings.eapol_start_divisor = 10;
    d.settings.key_option_1 = 1;
    d.settings.key_option_2 = 1;
    build_own_elements(d);
    // These requests go through d.network, so network_setup must have run.
    if (d.settings.mode == mode_authenticator || d.settings.mode == mode_client_infra) {
        driver_start_notice(*d.network);
        driver_set_ie(*d.network, d.settings.own_ie, size_t(d.settings.own_ie_len));
    }
}

// Client-adhoc and wds modes only install the PSK-derived key and leave.
void install_static_key(Dot1xDaemon &d)
{
    static constexpr uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    static constexpr uint8_t nobody[6] = {};
    const Dot1xNetwork &net = *d.network;
    // The first 32 bytes of the PMK go in as the group key: under the broadcast address in
    // client-adhoc mode, under the all-zero address in wds mode.
    driver_set_key(net, 0, d.settings.pmk, 32, key_group, d.settings.group_cipher, d.settings.mode == mode_client_adhoc ? broadcast : nobody);
    if (d.settings.mode == mode_client_adhoc) {
        driver_set_ie(net, d.settings.own_ie, size_t(d.settings.own_ie_len));
        driver_start_notice(net);
    }
}

}  // namespace

// The match is exact and case-sensitive: "auth" is found, "Auth" gives -1, which the caller treats
// as an invalid argument.
int parse_mode(const char *text)
{
    for (const ModeName &m : mode_names)
        if (strcmp(text, m.name) == 0)
            return m.mode;
    return -1;
}

int auth_main(int argc, char **argv)
{
    // Line buffering shows each message as it is printed, even when stdout is a file or pipe; it
    // has to be set before the first output.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Dot1xDaemon &d = daemon_context;
    // Comes before the handlers are installed, since both of them work on this context.
    init_daemon(d);
    signal(SIGTERM, on_terminate);
    atexit(wipe_at_exit);

    if (argc < 5) {
        printf("Usage: auth wlan-interface eth-interface mode conf-file\n");
        return 255;
    }
    const char *wlan = argv[1], *eth = argv[2], *mode_text = argv[3], *config_path = argv[4];
    int mode = parse_mode(mode_text);
    if (mode < 0) {
        printf("\nArgument 4 is invalid. Valid value are: auth, client-infra or client-adhoc\n");
        return 1;
    }
    d.settings.mode = mode;
    d.station_count = 0;

    char pid_path[100];
    snprintf(pid_path, sizeof pid_path, "/var/run/auth-%s.pid", wlan);
    // From here on this is the detached child, and an older instance named in the pid file has
    // been sent SIGTERM.
    write_pid_file(pid_path, strchr(wlan, '/') == nullptr);

    copy_interface_name(wlan_ifname, wlan, Interface::wireless);
    copy_interface_name(eth_ifname, eth, Interface::wired);

    // A relative path would be looked up from /, the working directory since the process detached.
    if (load_config(d, config_path) != 0) {
        printf("[%s-%d]-ERROR-: Configuration file [%s] loading FAILED!\n", "main", 346, config_path);
        return 255;
    }

    if (d.settings.mode == mode_authenticator || d.settings.mode == mode_client_infra)
        probe_interfaces();

    printf("IEEE 802.1x (WPA) daemon, version 1.8e\n");

    network_setup(d);
    runtime_defaults(d);
    key_defaults(d);
    setup_group_key(d);
    d.max_stations = max_station_slots;

    if (d.settings.mode == mode_authenticator || d.settings.mode == mode_client_infra) {
        char fifo_path[100];
        snprintf(fifo_path, sizeof fifo_path, "/var/auth-%s.fifo", wlan_ifname);
        // Start-up waits in here until another process opens the FIFO for writing.
        if (!create_fifo(*d.network, fifo_path)) {
            printf("auth-%s:create fifo error \n", wlan_ifname);
            return 255;
        }
        for (StationSlot *&slot : d.slots)
            slot = nullptr;
    }
    if (d.settings.mode != mode_authenticator)
        setup_client(d);
    if (d.settings.mode == mode_client_adhoc || d.settings.mode == mode_wds)
        install_static_key(d);

    start_tick(d);

    // sleep() returns early when a signal has been handled, and the condition is then tested
    // again.
    while (!daemon_active(d))
        sleep(1000);
    // These modes have no event loop: the pid file goes, and the return from main runs the exit
    // handler that wipes the secrets.
    if (d.settings.mode == mode_client_adhoc || d.settings.mode == mode_wds) {
        unlink(pid_path);
        return 0;
    }
    run_event_loop(d);
}
