// ftpget and ftpput: one file between the gateway and an FTP server in passive mode, downloaded
// with RETR (-g) or uploaded with STOR; the outcome is the exit status (0; 241 control connection
// failed; 242 time-out, range beyond the file, too big, refused transfer or local file; 243 any
// other failure; 244 password refused).
#include "net/transfer/ftp_reply.h"
#include "net/transfer/http_parse.h"
#include "runtime/applets.h"
#include "runtime/net.h"
#include "runtime/runtime.h"
#include "runtime/transfer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bits of option_mask, in the order of the option string.
enum : uint32_t {
    OPT_g = 1 << 0,    // download; without it the run is an upload
    OPT_s = 1 << 1,    // upload (the default)
    OPT_v = 1 << 2,    // verbose
    OPT_u = 1 << 3,    // login name
    OPT_p = 1 << 4,    // login password
    OPT_r = 1 << 5,    // remote path
    OPT_l = 1 << 6,    // local path; "-" for an upload from standard input
    OPT_P = 1 << 7,    // control port or service
    OPT_B = 1 << 8,    // local numeric address of both connections
    OPT_A = 1 << 9,    // server address used instead of the host argument
    OPT_b = 1 << 10,   // first byte wanted
    OPT_e = 1 << 11,   // number of bytes wanted
    OPT_m = 1 << 12,   // largest download accepted
};
constexpr char option_string[] = "gsvu:p:r:l:P:B:A:b:e:m:";

// Reply lines are taken 509 characters at a time.
constexpr size_t max_reply_line = 509;

struct ftp_target {
    const char *user = "anonymous";
    const char *password = "visitor@";
    sized_sockaddr *server = nullptr;
    const char *bind_address = nullptr;
    bool ipv6 = false;
    bool verbose = false;
    // The range: -b and -e, or neither.
    bool has_start = false, has_length = false;
    int64_t start = 0, length = 0;
    int64_t max_size = -1;
};

// The control connection: its socket and the reader of its replies.
int control_fd = -1;
char control_storage[4096];
constinit line_source control_in(read_descriptor, &control_fd, control_storage,
                                 sizeof control_storage);
char reply_line[max_reply_line + 1];

[[noreturn]] void ftp_fail(const char *command, const char *line)
{
    int shown = 0;
    while (line[shown] >= 0x20 && line[shown] <= 0x7e)
        ++shown;
    fatal_msg("unexpected server response%s%s: %.*s", command ? " to " : "",
              command ? command : "", shown, line);
}

// Sends a command (none: only reads a reply) and returns the code of its final reply line, which
// stays in reply_line.
int ftp_command(const ftp_target &target, const char *command, const char *argument)
{
    if (target.verbose && command) {
        // The password never appears in the output, which callers keep in their logs.
        bool secret = strcmp(command, "PASS") == 0;
        warn_msg("cmd %s %s", command, secret ? "********" : argument ? argument : "");
    }
    set_watchdog(watchdog_command_seconds);
    if (command) {
        std::string text = command;
        if (argument) {
            text += ' ';
            text += argument;
        }
        text += "\r\n";
        if (write_fully(control_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            fatal_errno("write error");
    }
    for (;;) {
        ssize_t n = control_in.read_line(reply_line, max_reply_line);
        if (n <= 0) {
            if (n == 0)
                errno = ECONNRESET;
            fatal_errno("fgets");
        }
        char *end = strstr(reply_line, "\r\n");
        if (end)
            *end = '\0';
        std::string_view line(reply_line);
        if (is_final_reply_line(line))
            break;
    }
    int code = reply_code(reply_line);
    if (code < 0) {
        char digits[4] = {reply_line[0], reply_line[1], reply_line[2], '\0'};
        parse_uint(digits);   // ends the run with the number parser's message
        ftp_fail(command, reply_line);
    }
    set_watchdog(-1);
    return code;
}

int open_ftp_data_connection(ftp_target &target, const char *command)
{
    int port = passive_port(reply_line, target.ipv6);
    if (port < 0)
        ftp_fail(command, reply_line);
    set_sockaddr_port(target.server, port);
    return connect_with_watchdog(target.server, target.bind_address);
}

int enter_passive_mode(ftp_target &target)
{
    const char *command = target.ipv6 ? "EPSV" : "PASV";
    if (ftp_command(target, command, nullptr) != (target.ipv6 ? 229 : 227))
        ftp_fail(command, reply_line);
    return open_ftp_data_connection(target, command);
}

void close_or_fail(int fd)
{
    if (close(fd) != 0) {
        warn_errno("write error");
        exit(exit_failure);
    }
}

int ftp_download(ftp_target &target, const char *local_path, const char *remote_name)
{
    int data = enter_passive_mode(target);
    int64_t size = -1;
    if (ftp_command(target, "SIZE", remote_name) == 213) {
        size = size_in_reply(reply_line);
        if (size < 0)
            ftp_fail("SIZE", reply_line);
    }
    bool ranged = target.has_start || target.has_length;
    int64_t fetch = size;
    if (ranged) {
        // The whole range must lie inside the file: a start at or past its end, or a length that
        // runs past it, is refused before anything is fetched.
        int64_t first = target.has_start ? target.start : size - target.length;
        fetch = target.has_length ? target.length : size - target.start;
        if (size < 0 || first < 0 || first >= size || fetch > size - first) {
            failure_exit_code = exit_refused;
            ftp_fail("SIZE", reply_line);
        }
        std::string rest = std::to_string(first);
        if (ftp_command(target, "REST", rest.c_str()) != 350)
            ftp_fail("REST", reply_line);
    }
    if (target.max_size > 0 && fetch >= 0 && target.max_size < fetch) {
        failure_exit_code = exit_refused;
        fatal_msg("File too big\n");
    }
    if (ftp_command(target, "RETR", remote_name) >= 151) {
        failure_exit_code = exit_refused;
        ftp_fail("RETR", reply_line);
    }
    failure_exit_code = exit_refused;
    int fd = open_or_die(local_path, O_WRONLY | O_CREAT | O_TRUNC);
    failure_exit_code = exit_failure;

    // With the size unknown, -m still holds: one byte beyond it is enough to know.
    off_t limit = ranged ? fetch : 0;
    if (!ranged && size < 0 && target.max_size > 0)
        limit = target.max_size + 1;
    off_t copied = copy_with_watchdog(data, fd, limit);
    if (!ranged && size < 0 && target.max_size > 0 && copied > target.max_size) {
        failure_exit_code = exit_refused;
        fatal_msg("File too big\n");
    }
    // A copy that ended short of what the server announced is a failure, never a shorter file.
    if (copied <= 0 || (fetch >= 0 && copied != fetch)) {
        close(fd);
        return exit_failure;
    }
    if (ranged && ftp_command(target, "ABOR", nullptr) == 226) {
        close_or_fail(fd);
        close(data);
        ftp_command(target, "QUIT", nullptr);
        return 0;
    }
    close_or_fail(fd);
    close(data);
    int code = ftp_command(target, nullptr, nullptr);
    if (code != 225 && code != 226)
        ftp_fail(nullptr, reply_line);
    ftp_command(target, "QUIT", nullptr);
    return 0;
}

int ftp_upload(ftp_target &target, const char *local_path, const char *remote_name)
{
    int data = enter_passive_mode(target);
    int fd = STDIN_FILENO;
    if (strcmp(local_path, "-") != 0) {
        failure_exit_code = exit_refused;
        fd = open_or_die(local_path, O_RDONLY);
        failure_exit_code = exit_failure;
        struct stat st;
        if (fstat(fd, &st) == 0) {
            std::string size = std::to_string(static_cast<int64_t>(st.st_size));
            ftp_command(target, "ALLO", size.c_str());
        }
    }
    int code = ftp_command(target, "STOR", remote_name);
    if (code != 125 && code != 150) {
        if (fd != STDIN_FILENO)
            close(fd);
        failure_exit_code = exit_refused;
        ftp_fail("STOR", reply_line);
    }
    if (copy_with_watchdog(fd, data, 0) < 0)
        exit(exit_failure);
    if (close(data) != 0) {
        warn_errno("write error");
        exit(exit_failure);
    }
    if (ftp_command(target, nullptr, nullptr) != 226)
        ftp_fail("close", reply_line);
    ftp_command(target, "QUIT", nullptr);
    return 0;
}

}  // namespace

int ftpget_main(int, char **argv)
{
    failure_exit_code = exit_failure;
    static ftp_target target;
    set_watchdog(-1);
    start_transfer_watchdog();

    char *user = nullptr, *password = nullptr, *remote = nullptr, *local = nullptr;
    char *port_text = nullptr, *bind_address = nullptr, *server_text = nullptr;
    char *start_text = nullptr, *length_text = nullptr, *max_text = nullptr;
    uint32_t opts = parse_options(argv, option_string, "=1", &user, &password, &remote, &local,
                                  &port_text, &bind_address, &server_text, &start_text,
                                  &length_text, &max_text);
    const char *host = argv[optind];
    // Texts that reach the control connection may not carry a line break (a second command).
    for (const char *text : {user, password, remote, local, start_text})
        if (text && has_line_break(text))
            show_usage_and_exit();
    if (user)
        target.user = user;
    if (password)
        target.password = password;
    target.verbose = opts & OPT_v;
    target.bind_address = bind_address;
    if (opts & OPT_m)
        target.max_size = atoll(max_text);
    if (!(opts & OPT_l))
        show_usage_and_exit();
    if (opts & OPT_b) {
        // The start is sent with REST: decimal digits only.
        if (!parse_decimal_length(start_text, &target.start))
            show_usage_and_exit();
        target.has_start = true;
    }
    if (opts & OPT_e) {
        target.length = atoll(length_text);
        if (target.length <= 0)
            show_usage_and_exit();
        target.has_length = true;
    }
    auto transfer = (opts & OPT_g) ? ftp_download : ftp_upload;

    const char *address_text = server_text ? server_text : host;
    char numeric[64];
    int is_ipv6 = 0;
    if (!resolve_numeric_address(address_text, numeric, sizeof numeric, &is_ipv6)) {
        puts("Please check your FTP URL! ");
        fflush(stdout);
        exit(exit_failure);
    }
    target.ipv6 = is_ipv6;
    printf("The IP is [%s]\n", numeric);
    target.server = resolve_host_port(numeric, lookup_port(port_text, "tcp", 21));
    if (target.verbose) {
        char *shown = format_numeric_host_port(&target.server->address.sa);
        printf("Connecting to %s (%s)\n", host, shown ? shown : numeric);
        free(shown);
    }
    fflush(stdout);

    std::string remote_path = remote ? remote : "";
    remote_path.erase(0, remote_path.find_first_not_of('/') == std::string::npos
                             ? remote_path.size() : remote_path.find_first_not_of('/'));

    signal(SIGPIPE, SIG_IGN);
    failure_exit_code = exit_connect;
    control_fd = connect_with_watchdog(target.server, target.bind_address);
    failure_exit_code = exit_failure;
    set_close_on_exec(control_fd);

    if (ftp_command(target, nullptr, nullptr) != 220)
        ftp_fail(nullptr, reply_line);
    int code = ftp_command(target, "USER", target.user);
    if (code == 331) {
        if (ftp_command(target, "PASS", target.password) != 230) {
            failure_exit_code = exit_auth;
            ftp_fail("PASS", reply_line);
        }
    } else if (code != 230) {
        ftp_fail("USER", reply_line);
    }
    ftp_command(target, "TYPE I", nullptr);

    std::string name = remote_path;
    size_t slash = remote_path.rfind('/');
    if (slash != std::string::npos) {
        std::string directory = remote_path.substr(0, slash);
        name = remote_path.substr(slash + 1);
        if (!directory.empty() && ftp_command(target, "CWD", directory.c_str()) != 250)
            ftp_fail("CWD", reply_line);
    } else {
        ftp_command(target, "CWD", "/");
    }
    if (name.empty())
        name = last_path_component(local);
    failure_exit_code = exit_failure;
    return transfer(target, local, name.c_str());
}
