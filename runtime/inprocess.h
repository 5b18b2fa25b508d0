// Running an applet without exec. When the shell finds that a program it is about to run is this
// very executable, it can skip the exec: the short, self-contained applets run inside the calling
// process, the others in a forked child that calls the applet's entry directly. A script cannot
// tell the difference except by speed: the applet sees the same argv, environment, option-parser
// state and runtime globals as after an exec, and its exit paths end the run, not the caller.
//
// What the caller (the shell) keeps doing itself: the command lookup (PATH, hash table), applying
// and undoing redirections around the call, flushing its own output before redirecting, forking,
// process groups and waiting. What this contract does: everything on the applet's side.
#pragma once

// The applet that executing `path` with argument vector element `argv0` would run, when `path` is
// this very executable (the same device and inode as /proc/self/exe; links to it count, as the
// installed /bin/echo -> quillon links are). The applet is chosen from argv0 as the program entry
// would choose it: one leading '-' skipped, the last path component looked up in the applet table.
// Returns the applet index, or -1 when `path` is another file, cannot be examined, /proc is not
// mounted, or argv0 names no applet (such as the program's own multi-call name): then exec it.
int applet_for_program(const char *path, const char *argv0);

// Whether the applet at `index` may run inside the calling process: it is short, returns instead
// of calling exit() itself, installs no signal handlers, changes neither the environment, the
// working directory nor descriptors other than through stdio, reads no input through stdin's FILE,
// and frees what it allocates on every path but the fatal ones, which only end it when memory is
// exhausted. The table (inprocess.cpp) holds "[", "[[", "echo", "kill" and "test". killall is not
// in it: it spares its own process, which in-process would be the shell.
bool applet_runs_in_process(int index);

// Runs the applet at `index` inside the calling process and returns its exit status (0..255),
// exactly what the process would have exited with.
// - argv: the vector as exec would pass it (ends with a null pointer; argv[0] as invoked). The
//   applet may reorder or shorten it (test drops its "]"), so pass a vector the caller owns.
// - envp: the environment the exec'd program would get ("NAME=value", null-terminated), in force
//   during the call; null keeps the current one.
// - Set as in a fresh process for the call and restored afterwards: running_applet_name (the
//   table name), failure_exit_code (1), exit_delay_seconds (0), message_line_end, option_mask,
//   getopt's optind (1), opterr, optopt and optarg, and environ.
// - Exit paths: fatal_msg, fatal_errno, fatal_exit, show_usage_and_exit, flush_stdout_and_exit and
//   the option parser's errors end the applet by throwing `applet_exit_request`, which unwinds the
//   applet's destructors and is caught here; the status is what the process would have exited
//   with. The shell's own exceptions are never thrown or caught by it (they pass through). A
//   std::bad_alloc from the applet becomes "memory exhausted" and failure_exit_code.
// - "--help" as the only argument shows the usage (status 1), as the program entry does.
// - Standard output: flushed before and after. When the last flush fails, whatever could not be
//   written is discarded and the error state cleared, so nothing leaks into the next command; a
//   status of 0 then becomes 1 with "write error" and the error text (as the program does on its
//   way out), any other status stays (echo's own 255).
// - Must not be called from inside an in-process applet (it does not nest) nor from a signal
//   handler. Leaves no descriptor open and no memory allocated.
int run_applet_in_process(int index, char **argv, char **envp);

// In a freshly forked child: makes it look like an exec'd run of the applet and runs it, never
// returning. Signals the caller caught go back to their default action (ignored ones stay
// ignored, the signal mask stays, as across exec); descriptors marked close-on-exec are closed;
// stdio buffers inherited from the caller are dropped; the process name (/proc/PID/comm, through
// prctl) becomes argv[0]'s last component and the command line the program was started with is
// overwritten with argv as far as its room allows, so ps and killall see the applet; environ
// becomes envp (null: unchanged). Then the entry runs as under the program entry and the child
// exits with its status through the ordinary exit path.
[[noreturn]] void run_applet_in_child(int index, char **argv, char **envp);

// Called once by the program entry with main's arguments: remembers where the kernel keeps the
// process's command line, which run_applet_in_child overwrites. Without it (unit tests) only the
// process name is set.
void remember_command_line_area(int argc, char **argv);

// The last flush of standard output on an applet's way out (the program entry's and the in-process
// run's): output that cannot be written is dropped and the error state cleared; a status of 0
// then becomes 1 with "write error". Returns the status to exit with (0..255).
int finish_applet_output(int status);

// What the exit paths throw while an applet runs in-process. Not derived from std::exception, so
// that only run_applet_in_process catches it (a catch (...) that rethrows is fine).
struct applet_exit_request {
    int status;
};

// The runtime's one way to end the applet with `status`: throws applet_exit_request during an
// in-process run, otherwise exits the process (exit(), stdio flushed).
[[noreturn]] void end_applet(int status);
