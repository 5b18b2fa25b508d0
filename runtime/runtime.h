// The shared runtime of quillon: messages and checked wrappers, retrying I/O, string and path
// helpers, the option parser and argument converters, and the applet table with its dispatch.
// Every applet includes this header.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#define RUNTIME_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))

// ---------------------------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------------------------

extern const char *running_applet_name;    // prefix of every message; the applet's table name
extern int failure_exit_code;              // exit code of every fatal exit (1 unless an applet sets it)
extern unsigned exit_delay_seconds;        // a fatal exit sleeps this long first (init: 30 days)
extern const char *message_line_end;       // appended to every message, "\n"

// ---------------------------------------------------------------------------------------------
// Messages. A null format counts as an empty one.
// ---------------------------------------------------------------------------------------------

// The common core: "NAME: message[: error text]" + message_line_end, in one write to fd 2, after
// flushing standard output.
void write_message(const char *format, va_list args, const char *error_text);

void warn_msg(const char *format, ...) RUNTIME_PRINTF(1, 2);
[[noreturn]] void fatal_msg(const char *format, ...) RUNTIME_PRINTF(1, 2);
void warn_errno(const char *format, ...) RUNTIME_PRINTF(1, 2);
[[noreturn]] void fatal_errno(const char *format, ...) RUNTIME_PRINTF(1, 2);
[[noreturn]] void fatal_resolver_msg(const char *format, ...) RUNTIME_PRINTF(1, 2);
void info_msg(const char *format, ...) RUNTIME_PRINTF(1, 2);
[[noreturn]] void fatal_exit();

// ---------------------------------------------------------------------------------------------
// Wrappers that die or warn; each returns what the wrapped call returns on success.
// ---------------------------------------------------------------------------------------------

void *malloc_or_die(size_t size);
void *zalloc_or_die(size_t size);
void *realloc_or_die(void *pointer, size_t size);
char *strdup_or_die(const char *string);
char *asprintf_or_die(const char *format, ...) RUNTIME_PRINTF(1, 2);
void *malloc_or_warn(size_t size);

int open_or_die(const char *path, int flags);
int open_mode_or_die(const char *path, int flags, mode_t mode);
int open_or_warn(const char *path, int flags);
int open_or_warn_mode(const char *path, int flags, mode_t mode);
FILE *fopen_or_die(const char *path, const char *mode);
DIR *opendir_or_die(const char *path);
DIR *opendir_or_warn(const char *path);
int chdir_or_die(const char *path);
int stat_or_die(const char *path, struct stat *buffer);

int socket_or_die(int domain, int type, int protocol);
int bind_or_die(int socket, const struct sockaddr *address, socklen_t length);
ssize_t sendto_or_die(int socket, const void *buffer, size_t length, const struct sockaddr *address,
                      socklen_t address_length);
int setuid_or_die(uid_t uid);
int setgid_or_die(gid_t gid);
ssize_t write_or_die(int fd, const void *buffer, size_t count);

int ioctl_or_die(int fd, unsigned long request, void *argument, const char *text);
int ioctl_or_die_fmt(int fd, unsigned long request, void *argument, const char *format, ...)
    RUNTIME_PRINTF(4, 5);
int ioctl_or_warn(int fd, unsigned long request, void *argument, const char *text);

char *read_link_or_warn(const char *path);
[[noreturn]] void flush_stdout_and_exit(int code);

// ---------------------------------------------------------------------------------------------
// Retrying input and output
// ---------------------------------------------------------------------------------------------

ssize_t read_retrying(int fd, void *buffer, size_t count);
ssize_t write_retrying(int fd, const void *buffer, size_t count);
ssize_t read_fully(int fd, void *buffer, size_t count);
ssize_t write_fully(int fd, const void *buffer, size_t count);
ssize_t read_and_close(int fd, void *buffer, size_t size);
ssize_t read_file_into(const char *path, void *buffer, size_t size);

// Copies at most `size` bytes (0: up to end of file); a negative destination discards the data.
// Returns the number of bytes copied, or -1 after a "read error"/"write error" warning.
off_t copy_fd_bytes(int source_fd, int destination_fd, off_t size);
off_t copy_fd_to_eof(int source_fd, int destination_fd);

int poll_retrying(struct pollfd *descriptors, nfds_t count, int timeout_ms);

// One line (newline and NUL included when read) in a new buffer; null at end of input.
char *read_line_alloc(FILE *stream, size_t *length);
char *read_line_alloc_stripped(FILE *stream);
char *read_link_alloc(const char *path);
char *getcwd_alloc(char *buffer);

void put_char(int c);
void set_close_on_exec(int fd);

// ---------------------------------------------------------------------------------------------
// Strings, paths and small utilities
// ---------------------------------------------------------------------------------------------

// A singly linked list of strings (option lists, mount's options); empty when the head is null.
struct list_node {
    list_node *next;
    char *data;
};
void list_append(list_node **list, char *data);

char *path_basename(const char *path);
char *last_path_component(const char *path);
char *last_path_component_stripped(char *path);
char *last_char_is(const char *string, int c);
char *concat_path(const char *path, const char *name);
char *concat_subpath(const char *path, const char *name);
void copy_string_bounded(char *destination, const char *source, size_t size);
char *skip_spaces(const char *string);
char *skip_non_spaces(const char *string);
char *lowercase_in_place(char *string);
int index_in_strings(const char *block, const char *key);
// 0..15, or -1 for anything but a hexadecimal digit.
inline int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char *utoa_into(uint32_t value, char *buffer, size_t size);
char *itoa_into(int32_t value, char *buffer, size_t size);
char *itoa_static(int32_t value);

// Window size of the terminal on fd, with LINES/COLUMNS and 24x80 as fall-backs; returns the
// ioctl's result. Either pointer may be null.
int terminal_size(int fd, unsigned *width, unsigned *height);
uint64_t time_microseconds();
// The monotonic clock (never set, never jumps) in microseconds: for waits and round trips.
uint64_t monotonic_microseconds();

// ---------------------------------------------------------------------------------------------
// Option parser and argument converters
// ---------------------------------------------------------------------------------------------

extern uint32_t option_mask;       // result of the last parse_options call

// argv ends with a null pointer; optstring is getopt's, one result bit per letter in its order.
// rules ("" for none) are items separated by ':' —
//   "-N" at least N arguments, "?N" at most N, "=N" exactly N;
//   "-" every argument is an option cluster even without its dash, "--" only the first one;
//   "X" X is required; "X-" X is on from the start; "X::" X collects its arguments in a list;
//   "XX" counts X's occurrences; "XYZ" X also sets Y and Z; "X-Y" X clears Y;
//   "X--Y" X cannot follow Y; "X?YZ" X needs one of Y, Z.
// Then one pointer per option taking an argument (char ** or, for a list option, list_node **),
// in option-string order, then one int * per counter rule. Shows the usage and exits on any
// error. Afterwards optind indexes the first non-option argument.
uint32_t parse_options(char **argv, const char *optstring, const char *rules, ...);

uint32_t parse_uint_range(const char *text, uint32_t lower, uint32_t upper);
uint32_t parse_uint(const char *text);
uint16_t parse_uint16(const char *text);
int parse_nonneg_int(const char *text);

// Non-fatal conversions: errno 0 for a clean number, EINVAL when a non-alphanumeric character
// follows it (the end pointer tells where), ERANGE (and all ones) otherwise.
unsigned long strict_strtou(const char *text, char **end, int base);
long strict_strtol(const char *text, char **end, int base);

// Octal or symbolic mode text applied to *mode: 1 on success, 0 (mode unchanged) when invalid.
int parse_mode_spec(const char *text, mode_t *mode);

// Signal names by this platform's numbers; index 0 is "EXIT".
constexpr int signal_name_count = 32;
extern const std::array<const char *, signal_name_count> signal_names;   // null: no name
const char *signal_name(int number);
int signal_number(const char *text);
void print_signal_names();

// ---------------------------------------------------------------------------------------------
// Applet table and dispatch
// ---------------------------------------------------------------------------------------------

using applet_entry = int (*)(int argc, char **argv);

constexpr int applet_count = 41;
extern const char applet_names[];                      // sorted, NUL-separated, "" at the end
constexpr int applet_install_dir_bytes = (applet_count + 1) / 2;
extern const std::array<uint16_t, applet_count> applet_name_offsets;
extern const applet_entry applet_entries[applet_count];
extern const std::array<uint8_t, applet_install_dir_bytes> applet_install_dirs;   // 4-bit codes
extern const char version_banner[];

inline const char *applet_name(int index)
{
    return applet_names + applet_name_offsets[index];
}
// Directory code of an applet: 0 "/", 1 "/bin", 2 "/sbin", 3 "/usr/bin", 4 "/usr/sbin".
inline unsigned applet_install_dir(int index)
{
    return (applet_install_dirs[index / 2] >> ((index & 1) * 4)) & 0x0f;
}

int find_applet(const char *name);
[[noreturn]] void run_applet_by_index(int index, char **argv);
void run_applet_and_exit(const char *name, char **argv);
[[noreturn]] void show_usage_and_exit();

// The program entry (main calls it).
[[noreturn]] void quillon_main(int argc, char **argv);
