// What the transfer clients (wget, ftpget/ftpput) share: the watchdog that ends a stalled run,
// the connection step under it, the copy loop under it and a buffered line reader for replies.
#pragma once

#include <csignal>
#include <cstddef>
#include <sys/types.h>

struct sized_sockaddr;

// The outcome of a transfer, as the management software reads it.
constexpr int exit_connect = 241;   // the connection was refused or failed
constexpr int exit_refused = 242;   // watchdog, size or range refusal, local file problems
constexpr int exit_failure = 243;   // any other failure
constexpr int exit_auth = 244;      // authentication refused

// Seconds left before the watchdog ends the run with "Transfer timeout!" and status 242;
// negative: off. The phases set it; the SIGALRM handler counts it down once a second.
extern volatile sig_atomic_t transfer_watchdog_counter;

// Installs the one-second SIGALRM handler (restart semantics, so interrupted reads and writes go
// on). The handler writes its message with async-signal-safe calls only, so whatever the applet
// printed to standard output must have been flushed before it can fire.
void start_transfer_watchdog();

constexpr int watchdog_connect_seconds = 20;   // each connection attempt
constexpr int watchdog_io_seconds = 30;        // each request, read or write of data
constexpr int watchdog_command_seconds = 20;   // each FTP command exchange

inline void set_watchdog(int seconds)
{
    transfer_watchdog_counter = seconds;
}

// A connected stream socket to server, made from bind_address (a numeric local address) when it
// is given, under the watchdog's connection time. Connection failures end the process.
int connect_with_watchdog(const sized_sockaddr *server, const char *bind_address);

// Copies from source to destination (negative: the data is read and dropped) up to the end of the
// source, or `size` bytes when size is above 0, each read and write under the watchdog. Returns
// the bytes copied, or -1 after a "read error"/"write error" warning (and -1 for a negative
// source).
off_t copy_with_watchdog(int source, int destination, off_t size);

// A line reader over a descriptor or anything else that reads like one, with a buffer large
// enough for whole transfers: what is left after the lines is handed on to the body.
struct line_source {
    using read_function = ssize_t (*)(void *context, void *buffer, size_t capacity);

    read_function raw_read;
    void *context;
    char *buffer;
    size_t capacity;
    size_t start = 0, end = 0;

    // Constant: a reader at namespace scope costs nothing at start-up.
    constexpr line_source(read_function read, void *read_context, char *storage, size_t size)
        : raw_read(read), context(read_context), buffer(storage), capacity(size) {}

    // Reads one line of at most max_length bytes (its LF included when it has one) into line,
    // NUL-terminated; a longer line is returned in pieces. Returns the length, 0 at the end of
    // the input before any byte, -1 on a read error.
    ssize_t read_line(char *line, size_t max_length);

    // Bytes already buffered, then fresh reads: the count, 0 at the end, -1 on error.
    ssize_t read(void *destination, size_t count);

    size_t buffered() const { return end - start; }
};

// The read function of a plain descriptor (context: pointer to the int).
ssize_t read_descriptor(void *context, void *buffer, size_t capacity);
