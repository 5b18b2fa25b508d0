// String, path and number-text helpers.
#include "runtime/runtime.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>

// The result points into path, so it lives no longer than path does; a trailing slash gives an
// empty string.
char *path_basename(const char *path)
{
    const char *slash = strrchr(path, '/');
    return const_cast<char *>(slash ? slash + 1 : path);
}

char *last_path_component(const char *path)
{
    // The root is returned whole, since the text after its only slash would be empty.
    if (path[0] == '/' && path[1] == '\0')
        return const_cast<char *>(path);
    return path_basename(path);
}

// Shortens the caller's string in place, so it must be writable: "/usr/lib//" becomes "/usr/lib"
// and yields "lib". Stopping at one character keeps "///" as "/".
char *last_path_component_stripped(char *path)
{
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/')
        path[--n] = '\0';
    return last_path_component(path);
}

char *last_char_is(const char *string, int c)
{
    // Without this test an empty string would make the pointer below step in front of its start.
    if (!string || !*string)
        return nullptr;
    const char *last = string + strlen(string) - 1;
    return *last == c ? const_cast<char *>(last) : nullptr;
}

// Joins with one slash where the parts meet: "a/" and "/b" give "a/b". An empty or null path still
// gets the separator, so "b" becomes "/b". The result is a new buffer.
char *concat_path(const char *path, const char *name)
{
    if (!path)
        path = "";
    while (*name == '/')
        ++name;
    const char *separator = last_char_is(path, '/') ? "" : "/";
    return asprintf_or_die("%s%s%s", path, separator, name);
}

// Returns null for "." and "..", which lets a directory walk skip them instead of looping or
// climbing; callers must test for it.
char *concat_subpath(const char *path, const char *name)
{
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return nullptr;
    return concat_path(path, name);
}

void copy_string_bounded(char *destination, const char *source, size_t size)
{
    if (size == 0)
        return;
    // strncpy adds no terminator when source fills the space, hence the explicit one: size 4 turns
    // "abcdef" into "abc".
    strncpy(destination, source, size - 1);
    destination[size - 1] = '\0';
}

char *skip_spaces(const char *string)
{
    // The cast matters because isspace is undefined for negative char values; the terminator is
    // not a space, so it ends the loop.
    while (isspace(static_cast<unsigned char>(*string)))
        ++string;
    return const_cast<char *>(string);
}

char *skip_non_spaces(const char *string)
{
    while (*string && !isspace(static_cast<unsigned char>(*string)))
        ++string;
    return const_cast<char *>(string);
}

char *lowercase_in_place(char *string)
{
    for (char *p = string; *p; ++p)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return string;
}

// The block is a run of NUL-terminated strings closed by an empty one, so an empty key is never
// found.
int index_in_strings(const char *block, const char *key)
{
    for (int i = 0; *block; ++i) {
        if (strcmp(block, key) == 0)
            return i;
        block += strlen(block) + 1;
    }
    return -1;
}

void list_append(list_node **list, char *data)
{
    // Advances a pointer to the link itself, so an empty list and the end of a longer one are
    // handled alike. The node keeps the data pointer without copying the text.
    while (*list)
        list = &(*list)->next;
    list_node *node = static_cast<list_node *>(malloc_or_die(sizeof(list_node)));
    node->next = nullptr;
    node->data = data;
    *list = node;
}

char *utoa_into(uint32_t value, char *buffer, size_t size)
{
    if (size == 0)
        return buffer;
    // Ten digits hold the largest value, 4294967295.
    char digits[10];
    int n = 0;
    // Runs at least once, so zero yields "0".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    // Most significant digits first; the last place is left for the caller's terminator.
    while (n > 0 && size > 1) {
        *buffer++ = digits[--n];
        --size;
    }
    // Points just past the last digit, and no terminator has been written. When space runs out the
    // low digits are lost: 1234 with size 3 leaves "12".
    return buffer;
}

char *itoa_into(int32_t value, char *buffer, size_t size)
{
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0 && size > 1) {
        *buffer++ = '-';
        --size;
        // Unsigned negation also works for the lowest value: -2147483648 becomes 2147483648, which
        // an int32_t cannot hold.
        magnitude = 0u - magnitude;
    }
    return utoa_into(magnitude, buffer, size);
}

char *itoa_static(int32_t value)
{
    // Room for a sign, ten digits and the terminator. Each call overwrites the previous result.
    static char buffer[12];
    *itoa_into(value, buffer, sizeof buffer) = '\0';
    return buffer;
}

static unsigned size_from_environment(unsigned reported, const char *variable, unsigned fallback)
{
    unsigned long value = reported;
    // The environment is consulted only when the terminal reported zero; unset or non-numeric text
    // leaves zero, which the range test turns into the fallback.
    if (value == 0) {
        const char *text = getenv(variable);
        if (text)
            value = strtoul(text, nullptr, 10);
    }
    return value < 2 || value > 30001 ? fallback : static_cast<unsigned>(value);
}

int terminal_size(int fd, unsigned *width, unsigned *height)
{
    // Zeroed first, so a failed ioctl leaves both sizes at 0 and the environment or the defaults
    // decide.
    winsize size{};
    int r = ioctl(fd, TIOCGWINSZ, &size);
    if (height)
        *height = size_from_environment(size.ws_row, "LINES", 24);
    if (width)
        *width = size_from_environment(size.ws_col, "COLUMNS", 80);
    return r;
}

uint64_t monotonic_microseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened before multiplying, so the product cannot overflow a 32-bit time_t.
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

uint64_t time_microseconds()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}
