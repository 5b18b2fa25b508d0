// The job builtins: jobs, fg, bg, wait and kill.
#include "shell/builtins.h"

#include "runtime/applets.h"
#include "runtime/inprocess.h"
#include "runtime/runtime.h"
#include "shell/core.h"
#include "shell/jobs.h"
#include "shell/traps.h"
#include "shell/vars.h"

#include <cstdio>
#include <cstring>

namespace shell {

// Of several options the last one decides the mode.
int jobs_builtin(int, char **)
{
    int mode = 0;
    while (int c = parse_builtin_option("lp"))
        mode = c == 'l' ? SHOW_PIDS : SHOW_PGID;
    char **args = builtin_remaining_args();
    if (!*args) {
        show_jobs(mode);
        return 0;
    }
    // Children that have already ended are collected first, so that the named jobs are shown in
    // their present state.
    reap_without_blocking();
    for (; *args; args++)
        show_job(find_job(*args, false), mode);
    return 0;
}

// Serves both fg and bg; the first letter of the name it was called by tells them apart.
int fg_builtin(int, char **argv)
{
    bool foreground = argv[0][0] == 'f';
    char **args = argv + 1;
    if (*args && strcmp(*args, "--") == 0)
        args++;
    int status = 0;
    // The body runs once even without operands, and find_job then gets a null name. The status is
    // that of the last job resumed.
    do {
        Job *jp = find_job(*args, true);
        status = resume_job(jp, foreground);
    } while (*args && *++args);
    return status;
}

int wait_builtin(int, char **argv)
{
    traps.signals_raise_count++;
    // A signal that is already pending ends the builtin here, before it can block in wait_step.
    if (traps.pending_signal)
        raise_exception(EXC_SIGNAL);
    char **args = argv + 1;
    if (*args && strcmp(*args, "--") == 0)
        args++;
    if (!*args) {
        // Each round collects what has ended and then looks for a job still running. The loop ends
        // when there is none or when wait_step returns zero.
        for (;;) {
            reap_without_blocking();
            Job *jp = first_running_job();
            if (!jp || !wait_step(jp))
                break;
        }
        mark_all_waited();
        return 0;
    }
    // This stays the result when no operand names a known job. An unknown process number is
    // skipped and leaves the status of the operand before it.
    int status = 127;
    for (; *args; args++) {
        Job *jp;
        if (**args == '%') {
            jp = find_job(*args, false);
        } else {
            int pid = builtin_number(*args);
            // A plain number is matched against the last process of a job, so for a pipeline it is
            // the number of its final command that counts.
            jp = job_for_last_pid(pid);
            if (!jp)
                continue;
        }
        while (jp->state == JOB_RUNNING && wait_step(jp)) {
        }
        status = finish_waited_job(jp);
    }
    return status;
}

int kill_builtin(int argc, char **argv)
{
    // A job under job control is addressed as its process group. A job started without job
    // control has no group of its own (its processes are in the shell's), so each of its
    // processes is named instead.
    bool listing = argv[1] && strcmp(argv[1], "-l") == 0;
    // One slot for each word and one for the final null, plus a slot for each process of the named
    // jobs. For "kill -9 %1" with three processes that is 4 + 3 = 7, of which 6 are used.
    size_t room = static_cast<size_t>(argc) + 1;
    if (!listing) {
        for (int i = 1; i < argc; i++)
            if (argv[i][0] == '%')
                room += find_job(argv[i], false)->count;
    }
    auto **args = static_cast<char **>(arena_alloc(sizeof(char *) * room));
    size_t n = 0;
    for (int i = 0; i < argc; i++) {
        if (listing || i == 0 || argv[i][0] != '%') {
            args[n++] = argv[i];
            continue;
        }
        Job *jp = find_job(argv[i], false);
        char text[24];
        if (jp->flags & JOB_CONTROLLED) {
            // The minus sign names the process group led by the job's first process. The leading
            // space keeps the word from starting with a dash, where it could be read as an option.
            snprintf(text, sizeof text, " -%u", static_cast<unsigned>(jp->procs[0].pid));
            // `text` is reused for each word, so every argument needs a copy of its own in the
            // arena.
            args[n++] = arena_copy_string(text);
            continue;
        }
        for (int k = 0; k < jp->count; k++) {
            snprintf(text, sizeof text, "%u", static_cast<unsigned>(jp->procs[k].pid));
            args[n++] = arena_copy_string(text);
        }
    }
    args[n] = nullptr;
    // The applet runs in this same process, so output already buffered is written out before it
    // starts.
    fflush(stdout);
    return run_applet_in_process(find_applet("kill"), args, nullptr);
}

}  // namespace shell
