/*
 * Gives the runtime its message functions and globals, so that each fatal or exit call ends in one
 * longjmp to fatal_trap with value 1, while warnings print nothing; setjmp must have filled
 * fatal_trap first.
 */
#include "message_trap.h"

#include "runtime/inprocess.h"
#include "runtime/runtime.h"

std::jmp_buf fatal_trap;

const char *running_applet_name = "fuzz";
int failure_exit_code = 1;
unsigned exit_delay_seconds = 0;
const char *message_line_end = "\n";

void write_message(const char *, va_list, const char *) {}
void warn_msg(const char *, ...) {}
void warn_errno(const char *, ...) {}
void info_msg(const char *, ...) {}
void fatal_exit() { std::longjmp(fatal_trap, 1); }
void end_applet(int) { fatal_exit(); }
void fatal_msg(const char *, ...) { fatal_exit(); }
void fatal_errno(const char *, ...) { fatal_exit(); }
void fatal_resolver_msg(const char *, ...) { fatal_exit(); }
void show_usage_and_exit() { fatal_exit(); }
