// Messages in the one format every applet uses, and the fatal exit.
#include "runtime/net.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

// These globals shape every message and fatal exit below; message_line_end also ends the lines of
// info_msg.
const char *running_applet_name = "quillon";
int failure_exit_code = 1;
unsigned exit_delay_seconds = 0;
const char *message_line_end = "\n";

// Builds the complete line in memory and hands it to the descriptor directly, bypassing stderr's
// buffer. If either formatting step fails, the message is dropped silently.
void write_message(const char *format, va_list args, const char *error_text)
{
    if (!format)
        format = "";
    char *text = nullptr;
    if (vasprintf(&text, format, args) < 0)
        return;
    // An empty format with an error text gives "name: error text" instead of a doubled colon.
    const char *separator = error_text && *format ? ": " : "";
    char *line = nullptr;
    int length = asprintf(&line, "%s: %s%s%s%s", running_applet_name, text, separator,
                          error_text ? error_text : "", message_line_end);
    free(text);
    if (length < 0)
        return;
    // Whatever the applet printed so far comes before the message, also into a pipe.
    fflush(stdout);
    write_fully(STDERR_FILENO, line, static_cast<size_t>(length));
    free(line);
}

// Null for error 0 makes write_message leave out the error part, so no "Success" is appended.
static const char *errno_text(int error)
{
    return error ? strerror(error) : nullptr;
}

void warn_msg(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    write_message(format, args, nullptr);
    va_end(args);
}

void fatal_msg(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    write_message(format, args, nullptr);
    va_end(args);
    fatal_exit();
}

void warn_errno(const char *format, ...)
{
    // Taken first, because formatting and flushing inside write_message can change errno.
    const char *error_text = errno_text(errno);
    va_list args;
    va_start(args, format);
    write_message(format, args, error_text);
    va_end(args);
}

void fatal_errno(const char *format, ...)
{
    const char *error_text = errno_text(errno);
    va_list args;
    va_start(args, format);
    write_message(format, args, error_text);
    va_end(args);
    fatal_exit();
}

void fatal_resolver_msg(const char *format, ...)
{
    // Resolver failures have their own status, so the text comes from last_resolver_status instead
    // of errno.
    const char *error_text = resolver_status_text(last_resolver_status);
    va_list args;
    va_start(args, format);
    write_message(format, args, error_text);
    va_end(args);
    fatal_exit();
}

// Goes to buffered standard output without the applet name in front.
void info_msg(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format ? format : "", args);
    va_end(args);
    fputs(message_line_end, stdout);
}

void fatal_exit()
{
    // The whole delay, even when signals cut single sleeps short (init's guard is 30 days).
    timespec left{static_cast<time_t>(exit_delay_seconds), 0};
    while (left.tv_sec > 0 || left.tv_nsec > 0) {
        timespec rest{};
        if (nanosleep(&left, &rest) == 0)
            break;
        if (errno != EINTR)
            break;
        // Continue with the time nanosleep reports as unslept: a 10 second delay interrupted after
        // 4 goes on for about 6.
        left = rest;
    }
    exit(failure_exit_code);
}
