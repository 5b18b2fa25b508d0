// echo: prints its arguments separated by blanks and ended by a newline. Backslash escapes are
// always interpreted and there are no options: "-n" is printed like any other word.
#include "runtime/runtime.h"

#include <cstdio>
#include <unistd.h>

namespace {

bool print_with_escapes(const char *text);
unsigned char decode_escape(const char **position);

}  // namespace

int echo_main(int, char **argv)
{
    if (dup2(STDOUT_FILENO, STDOUT_FILENO) != STDOUT_FILENO)
        return -1;   // nowhere to print
    bool go_on = true;
    for (char **arg = argv + 1; go_on && *arg; ++arg) {
        if (arg != argv + 1)
            putchar_unlocked(' ');
        go_on = print_with_escapes(*arg);
    }
    if (go_on)
        putchar_unlocked('\n');
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : -1;
}

namespace {

bool is_octal_digit(char c)
{
    return c >= '0' && c <= '7';
}

// Prints one argument; false when "\c" asked to stop all output.
bool print_with_escapes(const char *text)
{
    const char *run = text;   // start of the bytes not printed yet
    const char *p = text;
    while (*p) {
        if (*p != '\\') {
            ++p;
            continue;
        }
        fwrite_unlocked(run, 1, static_cast<size_t>(p - run), stdout);
        ++p;
        if (*p == 'c')
            return false;
        if (*p >= '1' && *p <= '7') {
            run = p - 1;   // the backslash stays an ordinary character
            continue;
        }
        if (*p == '0' && is_octal_digit(p[1]))
            ++p;
        putchar_unlocked(decode_escape(&p));
        run = p;
    }
    fwrite_unlocked(run, 1, static_cast<size_t>(p - run), stdout);
    return true;
}

int digit_value(char c, unsigned base)
{
    if (c >= '0' && c <= '7')
        return c - '0';
    if (base == 16) {
        if (c >= '8' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
    }
    return -1;
}

struct named_escape {
    char letter;
    unsigned char byte;
};

constexpr named_escape named_escapes[] = {
    {'a', 7}, {'b', 8}, {'f', 12}, {'n', 10}, {'r', 13}, {'t', 9}, {'v', 11}, {'\\', '\\'},
};

// position points just after a backslash. "x" takes up to two hexadecimal digits, otherwise up to
// three octal digits are read, while the value stays below 256. Without digits a named escape is
// consumed; anything else gives a backslash and is left to be printed as it is.
unsigned char decode_escape(const char **position)
{
    const char *p = *position;
    unsigned base = 8;
    int max_digits = 3;
    if (*p == 'x') {
        base = 16;
        max_digits = 2;
        ++p;
    }
    unsigned value = 0;
    int digits = 0;
    while (digits < max_digits) {
        int d = digit_value(*p, base);
        if (d < 0 || value * base + static_cast<unsigned>(d) >= 256)
            break;
        value = value * base + static_cast<unsigned>(d);
        ++p;
        ++digits;
    }
    if (digits > 0) {
        *position = p;
        return static_cast<unsigned char>(value);
    }
    p = *position;
    for (const named_escape &e : named_escapes) {
        if (*p == e.letter) {
            *position = p + 1;
            return e.byte;
        }
    }
    return '\\';
}

}  // namespace
