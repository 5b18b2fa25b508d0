// wget: downloads one file with GET or uploads one with PUT, over HTTP or HTTPS, answering Basic
// and Digest challenges; driven by the gateway's management software through explicit options and
// distinct exit statuses (0; 241 connection failed; 242 time-out, size, range or local upload file;
// 243 any other failure; 244 authentication refused).
#include "net/transfer/http_auth.h"
#include "net/transfer/http_parse.h"
#include "net/transfer/tls.h"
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
    OPT_g = 1 << 0,    // download (GET)
    OPT_s = 1 << 1,    // upload (PUT); wins over -g
    OPT_v = 1 << 2,    // accepted, no effect
    OPT_u = 1 << 3,    // user name for a challenge
    OPT_p = 1 << 4,    // password for a challenge
    OPT_r = 1 << 5,    // request target, sent unchanged
    OPT_l = 1 << 6,    // local file
    OPT_P = 1 << 7,    // server port or service name
    OPT_B = 1 << 8,    // local numeric address to connect from
    OPT_A = 1 << 9,    // server address used instead of the host argument
    OPT_b = 1 << 10,   // first byte wanted
    OPT_e = 1 << 11,   // number of bytes wanted
    OPT_m = 1 << 12,   // largest body accepted
    OPT_a = 1 << 13,   // TLS mode: above 0 selects HTTPS
    OPT_z = 1 << 14,   // accepted, no effect
    OPT_D = 1 << 15,   // complete value of the Host line
};
constexpr char option_string[] = "gsvu:p:r:l:P:B:A:b:e:m:a:z:D:";

// Four requests in all: the first and three redirections or challenges.
constexpr int max_requests = 4;
// Longest line taken from a server at once; the rest of a longer header line is dropped.
constexpr size_t max_line = 511;

// The bytes wanted by -b and -e. A suffix range (-e alone) is the last `length` bytes.
struct byte_range {
    bool wanted = false;
    bool suffix = false;
    int64_t start = 0;
    int64_t length = -1;   // -1: up to the end
};

// Where the body's bytes go: the requested range of them, cut here when the server sent more.
struct body_sink {
    int fd;
    int64_t skip = 0;        // bytes still to drop before the first one kept
    int64_t remaining = -1;  // bytes still to keep; -1: all
    int64_t kept = 0;

    bool done() const { return remaining == 0; }

    void put(const char *data, size_t count)
    {
        if (skip > 0) {
            size_t dropped = skip < static_cast<int64_t>(count) ? static_cast<size_t>(skip) : count;
            skip -= static_cast<int64_t>(dropped);
            data += dropped;
            count -= dropped;
        }
        if (remaining >= 0 && static_cast<int64_t>(count) > remaining)
            count = static_cast<size_t>(remaining);
        if (count == 0)
            return;
        write_or_die(fd, data, count);
        kept += static_cast<int64_t>(count);
        if (remaining > 0)
            remaining -= static_cast<int64_t>(count);
    }
};

struct connection {
    int fd = -1;
    tls_session *tls = nullptr;
};

struct wget_run {
    http_target target;
    std::string local_path;
    uint16_t port = 80;
    bool https = false;
    int tls_method = 1;
    const char *host_value = nullptr;   // -D
    const char *bind_address = nullptr;
    sized_sockaddr *server = nullptr;
    byte_range range;
    int64_t max_size = -1;
    std::string authorization;
    int auth_attempts = 0;
    tls_context *tls = nullptr;
    connection conn;
};

// Replies are read through one large buffer: the lines of the header block first, then the body
// that arrived with them, then the rest of the body in large reads.
constexpr size_t reply_buffer_size = 256 * 1024;
char reply_storage[reply_buffer_size];
char body_buffer[reply_buffer_size];

ssize_t read_tls(void *context, void *buffer, size_t capacity)
{
    return tls_read(static_cast<tls_session *>(context), buffer, capacity);
}

constinit line_source reply(read_descriptor, nullptr, reply_storage, sizeof reply_storage);

int64_t leading_number(const char *text)
{
    return strtoll(text, nullptr, 10);
}

bool is_ipv6_literal(const std::string &host)
{
    return host.find(':') != std::string::npos;
}

std::string host_line_host(const std::string &host)
{
    return is_ipv6_literal(host) ? "[" + host + "]" : host;
}

// The name the server's certificate must carry: the Host value's host part when -D gave one.
std::string certificate_name(const wget_run &run)
{
    if (!run.host_value)
        return run.target.host;
    std::string name = run.host_value;
    if (!name.empty() && name[0] == '[') {
        size_t close = name.find(']');
        return name.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    size_t colon = name.find(':');
    if (colon != std::string::npos && name.find(':', colon + 1) == std::string::npos)
        name.resize(colon);
    return name;
}

void close_connection(wget_run &run)
{
    if (run.conn.tls) {
        tls_session_free(run.conn.tls);
        run.conn.tls = nullptr;
    }
    if (run.conn.fd >= 0)
        close(run.conn.fd);
    run.conn.fd = -1;
    reply.start = reply.end = 0;
}

// Connects anew (241 while connecting) and, over HTTPS, runs the handshake with the name check.
void open_http_connection(wget_run &run)
{
    close_connection(run);
    failure_exit_code = exit_connect;
    run.conn.fd = connect_with_watchdog(run.server, run.bind_address);
    failure_exit_code = exit_failure;
    set_close_on_exec(run.conn.fd);
    if (!run.https) {
        reply.raw_read = read_descriptor;
        reply.context = &run.conn.fd;
        return;
    }
    if (!run.tls) {
        run.tls = tls_context_new(run.tls_method);
        if (!run.tls)
            fatal_errno("ssl obj");
        const char *store = tls_trust_store();
        if (tls_context_set_verify(run.tls, store) != 0)
            fatal_msg("ssl connect: no trusted certificates in '%s'", store);
    }
    run.conn.tls = tls_session_new(run.tls);
    if (!run.conn.tls)
        fatal_errno("ssl obj");
    tls_session_set_fd(run.conn.tls, run.conn.fd);
    set_watchdog(watchdog_io_seconds);
    if (tls_connect(run.conn.tls, certificate_name(run).c_str()) <= 0)
        fatal_msg("ssl connect: %s", tls_error_text(run.conn.tls));
    set_watchdog(-1);
    reply.raw_read = read_tls;
    reply.context = run.conn.tls;
}

void send_bytes(wget_run &run, const void *data, size_t length)
{
    set_watchdog(watchdog_io_seconds);
    ssize_t sent = run.conn.tls ? tls_write(run.conn.tls, data, length)
                                : write_fully(run.conn.fd, data, length);
    set_watchdog(-1);
    if (sent != static_cast<ssize_t>(length))
        fatal_errno("write error");
}

// Reads one reply line; the end of the reply or a failure here ends the run.
size_t read_http_line(wget_run &run, char *line, const char *at_end)
{
    ssize_t n = reply.read_line(line, max_line);
    if (n < 0) {
        if (run.conn.tls)
            fatal_msg("ssl read");
        fatal_errno("fgets");
    }
    if (n == 0)
        fatal_msg("%s", at_end);
    return static_cast<size_t>(n);
}

// One header line: false at the blank line that ends the block.
bool read_http_header(wget_run &run, std::string_view *name, std::string_view *value)
{
    static char line[max_line + 1];
    size_t length = read_http_line(run, line, "fgets");
    if (line[length - 1] != '\n') {
        // The rest of an overlong line is dropped up to its end.
        char rest[max_line + 1];
        size_t more;
        do
            more = read_http_line(run, rest, "fgets");
        while (rest[more - 1] != '\n');
    }
    switch (parse_header_line(line, length, name, value)) {
    case header_line::end:
        return false;
    case header_line::bad:
        line[strcspn(line, "\r\n")] = '\0';
        fatal_msg("bad header line: %s", line);
    case header_line::field:
        break;
    }
    return true;
}

void skip_headers(wget_run &run)
{
    std::string_view name, value;
    while (read_http_header(run, &name, &value)) {
    }
}

// Reads status lines until one that is not interim (0 or 100) and returns its status; the line
// stays in `line`, cut at its end.
int read_status(wget_run &run, char *line)
{
    set_watchdog(watchdog_io_seconds);
    for (;;) {
        size_t length = read_http_line(run, line, "no response from server");
        int status = http_status_code(std::string_view(line, length));
        if (status != 0 && status != 100) {
            line[strcspn(line, "\r\n")] = '\0';
            return status;
        }
        skip_headers(run);
    }
}

[[noreturn]] void server_error(const char *status_line)
{
    fatal_msg("server returned error: %s", status_line);
}

// Ends the run on the statuses that refuse the request; the others go on with the headers.
void check_status(wget_run &run, int status, const char *line, bool upload)
{
    if ((status >= 200 && status <= 204) || (status >= 300 && status <= 303)) {
        if (status >= 300)
            run.auth_attempts = 0;
        return;
    }
    if (status == 206) {
        if (upload || run.range.wanted)
            return;
        failure_exit_code = exit_refused;
        fatal_msg("404 error");
    }
    if (status == 401) {
        ++run.auth_attempts;
        return;
    }
    if (status == 404) {
        failure_exit_code = exit_refused;
        fatal_msg("404 error");
    }
    server_error(line);
}

// A redirection's Location: a path on the same server, or an absolute URL. Credentials, the
// authorization and the -D Host value belong to the server they were given for: a redirection to
// another scheme, host or port drops them.
void follow_location(wget_run &run, std::string_view value)
{
    if (!value.empty() && value[0] == '/') {
        run.target.path = value;
        return;
    }
    http_url url;
    std::string text(value);
    if (parse_http_url(value, &url) != url_result::ok)
        fatal_msg("not an https or http url: %s", text.c_str());
    bool same_origin =
        url.https == run.https && url.port == run.port && url.host == run.target.host;
    if (!same_origin) {
        run.target.user.reset();
        run.target.password.reset();
        run.authorization.clear();
        run.host_value = nullptr;
    }
    if (url.has_user)
        run.target.user = url.user;
    if (url.has_password)
        run.target.password = url.password;
    run.target.host = url.host;
    run.target.path = url.path;
    run.port = url.port;
    char numeric[64];
    int is_ipv6 = 0;
    if (!resolve_numeric_address(url.host.c_str(), numeric, sizeof numeric, &is_ipv6))
        fatal_msg("bad address '%s'", url.host.c_str());
    free(run.server);
    run.server = resolve_host_port(numeric, url.port);
}

void answer_challenge_header(wget_run &run, std::string_view value, http_method method, int body_fd)
{
    failure_exit_code = exit_auth;
    if ((run.auth_attempts != 1 && run.auth_attempts != 2) || !run.target.user ||
        !run.target.password)
        fatal_msg("auth error");
    ++run.auth_attempts;
    if (run.authorization.find("Digest") == std::string::npos)
        run.authorization = build_authorization(value, run.target, method, body_fd);
    failure_exit_code = exit_failure;
}

// The request line, the Host and User-Agent lines, then `before_authorization` and the
// Authorization line when one is held.
std::string request_head(const wget_run &run, const char *method,
                         std::string_view before_authorization = {})
{
    std::string head = method;
    head += ' ';
    head += run.target.path;
    head += " HTTP/1.1\r\nHost: ";
    if (run.host_value) {
        head += run.host_value;
    } else {
        head += host_line_host(run.target.host);
        head += ':';
        head += std::to_string(run.port);
    }
    head += "\r\nUser-Agent: Wget\r\n";
    head += before_authorization;
    if (!run.authorization.empty())
        head += "Authorization: " + run.authorization + "\r\n";
    return head;
}

// The header fields of a download reply that matter once the status is known.
struct download_reply {
    bool length_known = false;
    int64_t content_length = -1;
    bool chunked = false;
};

void read_download_headers(wget_run &run, int status, download_reply *out)
{
    std::string_view name, value;
    while (read_http_header(run, &name, &value)) {
        if (name == "content-length") {
            int64_t length;
            if (!parse_decimal_length(value, &length) ||
                (run.max_size > 0 && length > run.max_size)) {
                failure_exit_code = exit_refused;
                fatal_msg("file too large");
            }
            out->content_length = length;
            out->length_known = true;
        } else if (name == "transfer-encoding") {
            std::string coding(value);
            lowercase_in_place(coding.data());
            if (coding != "chunked")
                fatal_msg("server wants to do %s transfer encoding", coding.c_str());
            out->chunked = true;
            out->length_known = true;
        } else if (name == "location" && status >= 300) {
            if (has_line_break(value))
                fatal_msg("bad header line: %s", "location");
            follow_location(run, value);
        } else if (name == "www-authenticate" && status == 401) {
            answer_challenge_header(run, value, http_method::get, -1);
        }
    }
}

// Moves the last `length` bytes of a file of `total` bytes to its start and cuts it there: the
// suffix range of a server that sent the whole body without saying how long it was.
void keep_file_tail(int fd, int64_t total, int64_t length)
{
    if (total <= length)
        return;
    int64_t from = total - length, to = 0;
    while (to < length) {
        size_t want = length - to < static_cast<int64_t>(sizeof body_buffer)
                          ? static_cast<size_t>(length - to) : sizeof body_buffer;
        ssize_t n = pread(fd, body_buffer, want, from + to);
        if (n <= 0 || pwrite(fd, body_buffer, static_cast<size_t>(n), to) != n)
            fatal_errno("write error");
        to += n;
    }
    if (ftruncate(fd, length) != 0)
        fatal_errno("write error");
}

// Reads up to `count` body bytes (the buffered ones first) under the watchdog.
ssize_t read_body(wget_run &run, char *buffer, size_t count)
{
    set_watchdog(watchdog_io_seconds);
    ssize_t n = reply.read(buffer, count);
    set_watchdog(-1);
    if (n < 0) {
        if (run.conn.tls)
            fatal_msg("read error");
        fatal_errno("read error");
    }
    return n;
}

void check_size_limit(const wget_run &run, int64_t received)
{
    if (run.max_size > 0 && received > run.max_size) {
        failure_exit_code = exit_refused;
        fatal_msg("file too large");
    }
}

// Plain HTTP with nothing buffered and nothing to cut into a regular file: the kernel moves the
// body from the socket to the file through a pipe, without copying it through this process.
// False when that cannot be done here (the caller copies instead); otherwise the body is done.
bool splice_body(wget_run &run, body_sink &sink, int64_t length, int64_t *received)
{
    struct stat st;
    if (run.conn.tls || reply.buffered() || sink.skip || fstat(sink.fd, &st) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    static int pipe_fds[2] = {-1, -1};
    if (pipe_fds[0] < 0 && pipe2(pipe_fds, O_CLOEXEC) != 0)
        return false;
    constexpr int64_t piece = 1 << 20;
    fcntl(pipe_fds[1], F_SETPIPE_SZ, static_cast<int>(piece));
    bool first = true;
    while (length != 0 && !sink.done()) {
        int64_t want = piece;
        if (length > 0 && length < want)
            want = length;
        if (sink.remaining > 0 && sink.remaining < want)
            want = sink.remaining;
        set_watchdog(watchdog_io_seconds);
        ssize_t n = splice(run.conn.fd, nullptr, pipe_fds[1], nullptr, static_cast<size_t>(want),
                           SPLICE_F_MOVE | SPLICE_F_MORE);
        set_watchdog(-1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && first && (errno == EINVAL || errno == ENOSYS))
            return false;
        first = false;
        if (n < 0)
            fatal_errno("read error");
        if (n == 0) {
            if (length > 0)
                fatal_msg("read error");
            break;
        }
        *received += n;
        check_size_limit(run, *received);
        for (ssize_t left = n; left > 0;) {
            set_watchdog(watchdog_io_seconds);
            ssize_t w = splice(pipe_fds[0], nullptr, sink.fd, nullptr, static_cast<size_t>(left),
                               SPLICE_F_MOVE);
            set_watchdog(-1);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                fatal_msg("short write");
            left -= w;
        }
        sink.kept += n;
        if (sink.remaining > 0)
            sink.remaining -= n;
        if (length > 0)
            length -= n;
    }
    return true;
}

// Copies `length` bytes of the body (-1: up to the end of the stream) into the sink. A stream
// that ends before a known length is a read error, never a short file taken for a whole one.
void copy_body(wget_run &run, body_sink &sink, int64_t length, int64_t *received)
{
    if (splice_body(run, sink, length, received))
        return;
    while (length != 0 && !sink.done()) {
        size_t want = sizeof body_buffer;
        if (length > 0 && length < static_cast<int64_t>(want))
            want = static_cast<size_t>(length);
        ssize_t n = read_body(run, body_buffer, want);
        if (n == 0) {
            if (length > 0)
                fatal_msg("read error");
            return;
        }
        *received += n;
        check_size_limit(run, *received);
        sink.put(body_buffer, static_cast<size_t>(n));
        if (length > 0)
            length -= n;
    }
}

void copy_chunked_body(wget_run &run, body_sink &sink)
{
    static char line[max_line + 1];
    int64_t received = 0;
    int64_t budget = run.max_size;
    for (;;) {
        set_watchdog(watchdog_io_seconds);
        ssize_t n = reply.read_line(line, max_line);
        set_watchdog(-1);
        if (n <= 0)
            fatal_msg("read error");
        if (line[n - 1] != '\n') {
            // Extensions past the line's first 511 bytes are dropped up to its end, never taken
            // for chunk data.
            char rest[max_line + 1];
            ssize_t more;
            do
                more = reply.read_line(rest, max_line);
            while (more > 0 && rest[more - 1] != '\n');
            if (more <= 0)
                fatal_msg("read error");
        }
        int64_t size;
        if (!parse_chunk_size(std::string_view(line, static_cast<size_t>(n)), &size)) {
            line[strcspn(line, "\r\n")] = '\0';
            fatal_msg("bad chunk size: %s", line);
        }
        if (budget > 0) {
            budget -= size;
            if (budget < 0) {
                failure_exit_code = exit_refused;
                fatal_msg("file too large");
            }
        }
        if (size == 0 || sink.done())
            return;
        copy_body(run, sink, size, &received);
        if (sink.done())
            return;
        set_watchdog(watchdog_io_seconds);
        n = reply.read_line(line, max_line);
        set_watchdog(-1);
        if (n <= 0)
            fatal_msg("read error");
    }
}

[[noreturn]] void write_body(wget_run &run, int status, const download_reply &head)
{
    set_watchdog(-1);
    if (head.chunked && run.https)
        fatal_msg("https not supported");
    // Read back too: a suffix range may have to be cut out of the whole body afterwards.
    int fd = open_or_die(run.local_path.c_str(), O_RDWR | O_CREAT | O_TRUNC);
    body_sink sink{fd};
    bool cut = run.range.wanted && status != 206;
    bool keep_tail = false;
    if (run.range.wanted) {
        sink.remaining = run.range.length;
        if (cut && !run.range.suffix)
            sink.skip = run.range.start;
        if (cut && run.range.suffix) {
            if (head.length_known && !head.chunked)
                sink.skip = head.content_length > run.range.length
                                ? head.content_length - run.range.length : 0;
            else
                keep_tail = true, sink.remaining = -1;
        }
    }
    if (head.chunked) {
        copy_chunked_body(run, sink);
    } else {
        int64_t received = 0;
        int64_t length = head.length_known ? head.content_length : -1;
        // Over HTTPS a range that the bytes arriving with the header block already complete ends
        // the run at once.
        if (run.https && run.range.wanted && reply.buffered() > 0) {
            size_t early = reply.buffered();
            if (length >= 0 && static_cast<int64_t>(early) > length)
                early = static_cast<size_t>(length);
            copy_body(run, sink, static_cast<int64_t>(early), &received);
            if (length >= 0)
                length -= static_cast<int64_t>(early);
            if (sink.done()) {
                if (close(fd) != 0)
                    fatal_errno("write error");
                failure_exit_code = 0;
                fatal_msg("ok");
            }
        }
        copy_body(run, sink, length, &received);
    }
    if (keep_tail)
        keep_file_tail(fd, sink.kept, run.range.length);
    if (close(fd) != 0)
        fatal_errno("write error");
    close_connection(run);
    exit(0);
}

[[noreturn]] void download(wget_run &run)
{
    static char status_line[max_line + 1];
    for (int request = 0;; ++request) {
        if (request == max_requests)
            fatal_msg("too many redirections");
        open_http_connection(run);
        set_watchdog(watchdog_io_seconds);
        std::string head = request_head(run, "GET");
        const byte_range &range = run.range;
        if (range.wanted && range.length > 0) {
            head += "Range: bytes=";
            if (range.suffix)
                head += "-" + std::to_string(range.length);
            else
                head += std::to_string(range.start) + "-" +
                        std::to_string(range.start + range.length - 1);
            head += "\r\n";
        } else if (range.wanted) {
            head += "Range: bytes=" + std::to_string(range.start) + "-\r\n";
        }
        head += "Connection: close\r\n\r\n";
        send_bytes(run, head.data(), head.size());

        int status = read_status(run, status_line);
        check_status(run, status, status_line, false);
        download_reply reply_head;
        read_download_headers(run, status, &reply_head);
        if (status < 300)
            write_body(run, status, reply_head);
    }
}


void read_upload_headers(wget_run &run, int status, int body_fd)
{
    std::string_view name, value;
    while (read_http_header(run, &name, &value)) {
        if (name == "location" && status >= 300) {
            if (has_line_break(value))
                fatal_msg("bad header line: %s", "location");
            follow_location(run, value);
        } else if (name == "www-authenticate" && status == 401) {
            answer_challenge_header(run, value, http_method::put, body_fd);
        }
    }
}

// Sends exactly the size announced in Content-Length: a file that shrank meanwhile is a read
// error, one that grew is cut at that size.
void send_file(wget_run &run, int fd, int64_t size)
{
    if (size == 0)
        return;
    if (!run.conn.tls) {
        off_t copied = copy_with_watchdog(fd, run.conn.fd, size);
        if (copied < 0)
            exit(exit_failure);
        if (copied != size)
            fatal_msg("read error");
        return;
    }
    int64_t sent = 0;
    while (sent < size) {
        size_t want = size - sent < static_cast<int64_t>(sizeof body_buffer)
                          ? static_cast<size_t>(size - sent) : sizeof body_buffer;
        set_watchdog(watchdog_io_seconds);
        ssize_t n = read_retrying(fd, body_buffer, want);
        if (n < 0) {
            warn_errno("read error");
            exit(exit_failure);
        }
        if (n == 0)
            break;
        send_bytes(run, body_buffer, static_cast<size_t>(n));
        sent += n;
    }
    set_watchdog(-1);
    if (sent != size)
        fatal_msg("read error");
}

[[noreturn]] void upload(wget_run &run)
{
    static char status_line[max_line + 1];
    failure_exit_code = exit_refused;
    int fd = open_or_die(run.local_path.c_str(), O_RDONLY);
    struct stat st;
    if (fstat(fd, &st) != 0)
        fatal_msg("local file does not exist");
    failure_exit_code = exit_failure;
    close(fd);
    int64_t size = st.st_size;
    for (int request = 0;; ++request) {
        if (request == max_requests)
            fatal_msg("too many redirections");
        open_http_connection(run);
        failure_exit_code = exit_refused;
        fd = open_or_die(run.local_path.c_str(), O_RDONLY);
        failure_exit_code = exit_failure;
        set_watchdog(watchdog_io_seconds);
        // The Accept line comes before the Authorization line over HTTPS, after it over HTTP.
        constexpr std::string_view accept_line = "Accept: */*\r\n";
        std::string head = request_head(run, "PUT", run.https ? accept_line : std::string_view());
        if (!run.https)
            head += accept_line;
        head += "Content-Type: application/octet-stream; charset=utf-8\r\n";
        head += "Content-Length: " + std::to_string(size) + "\r\n\r\n";
        send_bytes(run, head.data(), head.size());
        send_file(run, fd, size);

        int status = read_status(run, status_line);
        check_status(run, status, status_line, true);
        read_upload_headers(run, status, fd);
        close(fd);
        if (status < 300) {
            close_connection(run);
            exit(0);
        }
    }
}

// Option texts go into request lines as they are: a line break in one would start a line of its
// own.
void refuse_line_breaks(const char *const *texts, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (texts[i] && has_line_break(texts[i]))
            show_usage_and_exit();
}

}  // namespace

int wget_main(int, char **argv)
{
    failure_exit_code = exit_failure;
    char *user = nullptr, *password = nullptr, *remote = nullptr, *local = nullptr;
    char *port_text = nullptr, *bind_address = nullptr, *server_text = nullptr;
    char *start_text = nullptr, *length_text = nullptr, *max_text = nullptr;
    char *tls_text = nullptr, *ignored = nullptr, *host_value = nullptr;
    uint32_t opts = parse_options(argv, option_string, "=1", &user, &password, &remote, &local,
                                  &port_text, &bind_address, &server_text, &start_text,
                                  &length_text, &max_text, &tls_text, &ignored, &host_value);
    const char *host = argv[optind];
    const char *checked[] = {user, password, remote, host_value, host};
    refuse_line_breaks(checked, sizeof checked / sizeof checked[0]);

    static wget_run run;
    run.tls_method = 1;
    if (opts & OPT_a) {
        int mode = atoi(tls_text);
        run.https = mode > 0;
        run.tls_method = mode == 3 ? 0 : 1;
    }
    if (opts & OPT_m)
        run.max_size = leading_number(max_text);
    if (opts & OPT_b) {
        // The start goes into the Range line: decimal digits only.
        if (!parse_decimal_length(start_text, &run.range.start))
            show_usage_and_exit();
        run.range.wanted = true;
    }
    if (opts & OPT_e) {
        run.range.length = leading_number(length_text);
        if (run.range.length <= 0)
            show_usage_and_exit();
        run.range.wanted = true;
        run.range.suffix = !(opts & OPT_b);
        if (!run.range.suffix && run.range.start > INT64_MAX - run.range.length)
            show_usage_and_exit();
    }
    run.port = lookup_port(port_text, "tcp", run.https ? 443 : 80);
    if (!(opts & (OPT_g | OPT_s)) || !(opts & OPT_l))
        show_usage_and_exit();
    run.local_path = local;
    run.target.host = host;
    if (remote)
        run.target.path = remote;
    if (user)
        run.target.user = user;
    if (password)
        run.target.password = password;
    run.host_value = host_value;
    run.bind_address = bind_address;

    const char *address_text = server_text ? server_text : host;
    char numeric[64];
    int is_ipv6 = 0;
    if (!resolve_numeric_address(address_text, numeric, sizeof numeric, &is_ipv6)) {
        printf("Please check your Http URL %s! \n", address_text);
        fflush(stdout);
        exit(exit_failure);
    }
    printf("The IP is [%s]\n", numeric);
    fflush(stdout);
    run.server = resolve_host_port(numeric, run.port);
    // A server that closes early must not end the run with SIGPIPE: the write reports it.
    signal(SIGPIPE, SIG_IGN);
    start_transfer_watchdog();
    if (opts & OPT_s)
        upload(run);
    download(run);
}
