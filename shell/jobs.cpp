// Jobs: the job table, forking children into it (process groups, the terminal, signals), waiting
// and statuses, listings and job specifications, and job control on the terminal.
#include "shell/jobs.h"

#include "shell/core.h"
#include "shell/input.h"
#include "shell/traps.h"
#include "shell/vars.h"

#include <cerrno>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace shell {

namespace {

// Children are grouped into jobs, which live in one growing heap array of slots. make_job claims a
// slot, fork_child adds one process to it per fork, and wait_any collects status changes and
// derives each job's state from its processes. The waiting and listing functions build on
// wait_any. Jobs in use are also chained through prev from current_job, the job that a bare "%"
// names. Growing the array moves the records, so a Job pointer must not be kept across make_job,
// nor used once the job has been freed.
Job *job_table = nullptr;
int job_slots = 0;
Job *current_job = nullptr;
// Children forked without a job. wait_any lowers the count when a child that ended matches no
// listed job.
int nojob_children = 0;
int tty_fd = -1;
pid_t saved_tty_pgrp = 0;
bool job_control = false;
// Set to 2 by the warning and halved by halve_stopped_jobs_counter, 2 to 1 to 0. While it is not
// 0, stopped_jobs_warning lets the exit go ahead.
int stopped_warning = 0;
constexpr int JOB_TABLE_STEP = 4;

// Links a job into the current-job list: a stopped or new job goes first, a resumed one after
// all stopped jobs.
enum { CUR_DELETE, CUR_RUNNING, CUR_STOPPED };

void set_current(Job *jp, int mode)
{
    // pp points at the link that leads to the job, so the head needs no special case. A job that
    // is not listed leaves *pp null and nothing is unlinked.
    Job **pp = &current_job;
    while (*pp && *pp != jp)
        pp = &(*pp)->prev;
    if (*pp)
        *pp = jp->prev;   // unlink
    if (mode == CUR_DELETE)
        return;
    if (mode == CUR_STOPPED || !current_job) {
        jp->prev = current_job;
        current_job = jp;
        return;
    }
    // after all stopped jobs
    pp = &current_job;
    // The job is already unlinked here, so its own state plays no part. With A and B stopped and C
    // running, resuming A leaves B, C, and A goes in between: B, A, C.
    while (*pp && (*pp)->state == JOB_STOPPED)
        pp = &(*pp)->prev;
    jp->prev = *pp;
    *pp = jp;
}

// Empties the slot but leaves the table as it is. Clearing flags drops JOB_IN_USE, which is what
// makes the slot free for make_job. Callers must not use the job afterwards.
void free_job(Job *jp)
{
    hold_interrupts();
    // Texts are heap copies, except for the shell's shared empty string, which must not be freed.
    for (int i = 0; i < jp->count; i++)
        if (jp->procs[i].text != state.empty_string)
            free(jp->procs[i].text);
    if (jp->procs != &jp->first)
        free(jp->procs);
    set_current(jp, CUR_DELETE);
    jp->flags = 0;
    jp->count = 0;
    release_interrupts();
}

// Moves the table to a block with four more slots and rebases every pointer into it. The old block
// is freed last, because the offsets are computed against it: a pointer to old + 2 becomes n + 2.
void grow_table()
{
    size_t bytes = sizeof(Job) * static_cast<size_t>(job_slots + JOB_TABLE_STEP);
    Job *old = job_table;
    auto *n = static_cast<Job *>(sh_malloc(bytes));
    if (old)
        memcpy(n, old, sizeof(Job) * static_cast<size_t>(job_slots));
    // Zeroed flags mark the new slots as free.
    memset(n + job_slots, 0, sizeof(Job) * JOB_TABLE_STEP);
    // Internal pointers move with the records.
    auto moved = [&](Job *p) { return p ? n + (p - old) : nullptr; };
    for (int i = 0; i < job_slots; i++) {
        // A job with a single process keeps it inside its own record, so procs would otherwise
        // still point into the old block.
        if (n[i].procs == &old[i].first)
            n[i].procs = &n[i].first;
        n[i].prev = moved(n[i].prev);
    }
    current_job = moved(current_job);
    free(old);
    job_table = n;
    job_slots += JOB_TABLE_STEP;
}

void give_terminal(pid_t pgrp)
{
    if (tty_fd >= 0 && tcsetpgrp(tty_fd, pgrp) != 0)
        raise_error("cannot set tty process group (%m)");
}

// What a child does right after the fork.
void child_after_fork(Job *jp, int mode)
{
    // Both this and job_control are read before they change below, since the choice of process
    // group depends on the values the parent had at the fork.
    bool main_shell = state.level == 0;
    bool was_interactive_main = main_shell && option_on(OPT_INTERACTIVE);
    state.level++;
    // First of all, so that a signal sent to the new job finds the child's own dispositions.
    if (was_interactive_main)
        recompute_interactive_signals();
    input_forget_for_child();
    clear_traps();
    bool controlled = job_control;
    job_control = false;
    int used = jp ? jp->count : 0;
    if (mode != FORK_NOJOB && jp && (jp->flags & JOB_CONTROLLED) && main_shell && controlled) {
        // count still holds the number of earlier processes here. The first child leads a new
        // group under its own pid, and later ones join the group of procs[0]. parent_after_fork
        // makes the same setpgid call, so the group is right whichever side runs first.
        pid_t pgrp = used == 0 ? getpid() : jp->procs[0].pid;
        setpgid(0, pgrp);
        if (mode == FORK_FG && tty_fd >= 0 && tcsetpgrp(tty_fd, pgrp) != 0)
            raise_error("cannot set tty process group (%m)");
        // Put back only after tcsetpgrp: a call from a background group raises SIGTTOU unless that
        // signal is ignored or blocked.
        signal(SIGTSTP, SIG_DFL);
        signal(SIGTTOU, SIG_DFL);
        traps.mode[SIGTSTP] = SIGMODE_DEFAULT;
        traps.mode[SIGTTOU] = SIGMODE_DEFAULT;
    } else if (mode == FORK_BG) {
        // Without a group of its own the job would receive the keyboard signals meant for the
        // foreground, so it ignores them. Its first process reads from /dev/null; open takes the
        // lowest free descriptor, which is 0 right after the close.
        ignore_signal(SIGINT);
        ignore_signal(SIGQUIT);
        if (used == 0) {
            close(0);
            if (open("/dev/null", O_RDONLY) != 0)
                raise_error("can't open %s", "/dev/null");
        }
    }
    if (tty_fd >= 0)
        close(tty_fd);
    tty_fd = -1;
    // The inherited jobs are the parent's children and cannot be waited for here. This comes last
    // because jp points into the table.
    free_all_jobs();
}

int wait_any(bool block, Job *waited);

void parent_after_fork(Job *jp, Node *n, int mode, pid_t pid)
{
    if (!jp) {
        // Collects children that have already ended before counting the new one, so that they do
        // not pile up as zombies.
        while (nojob_children > 0 && wait_any(false, nullptr) > 0) {
        }
        nojob_children++;
        return;
    }
    if (job_control && mode != FORK_NOJOB && (jp->flags & JOB_CONTROLLED)) {
        pid_t pgrp = jp->count == 0 ? pid : jp->procs[0].pid;
        setpgid(pid, pgrp);
    }
    if (mode == FORK_BG) {
        state.last_background = pid;
        set_current(jp, CUR_RUNNING);
    }
    // The index is not checked: the count given to make_job must cover every fork made for the
    // job. A status of -1 means running until wait_any stores a real one.
    Process *ps = &jp->procs[jp->count++];
    ps->pid = pid;
    ps->status = -1;
    ps->text = const_cast<char *>(state.empty_string);
    if (job_control && n)
        ps->text = command_text(n);
}

// Takes in one status change and returns its pid, 0 when not blocking and nothing has changed, or
// -1 with errno set. Stops are reported only under job control.
int wait_any(bool block, Job *waited)
{
    int status = 0;
    int flags = (job_control ? WUNTRACED : 0) | (block ? 0 : WNOHANG);
    pid_t pid = wait3(&status, flags, nullptr);
    if (pid <= 0)
        return pid;
    hold_interrupts();
    Job *found = nullptr;
    for (Job *jp = current_job; jp && !found; jp = jp->prev) {
        // A finished job keeps its old pids, which the system may since have given to a new child.
        if (jp->state == JOB_DONE)
            continue;
        bool running = false, stopped = false, mine = false;
        for (int i = 0; i < jp->count; i++) {
            Process *ps = &jp->procs[i];
            if (ps->pid == pid) {
                ps->status = status;
                mine = true;
            }
            if (ps->status == -1)
                running = true;
            else if (WIFSTOPPED(ps->status)) {
                stopped = true;
                jp->stop_status = ps->status;
            }
        }
        if (!mine)
            continue;
        found = jp;
        // One running process keeps the whole job running; otherwise one stopped process makes it
        // stopped. For example, statuses of -1 and exit 0 give running, a stop and exit 0 give
        // stopped, and two exits give done.
        unsigned char st = running ? JOB_RUNNING : stopped ? JOB_STOPPED : JOB_DONE;
        if (st != JOB_RUNNING)
            jp->flags |= JOB_CHANGED;
        if (st == JOB_STOPPED && jp->state != JOB_STOPPED) {
            jp->state = st;
            set_current(jp, CUR_STOPPED);
        }
        jp->state = st;
    }
    if (!found && !WIFSTOPPED(status) && nojob_children > 0)
        nojob_children--;
    release_interrupts();
    // Each process of the waited-for job that a signal ended is reported as it is reaped.
    if (found && found == waited && WIFSIGNALED(status) &&
        WTERMSIG(status) != SIGINT && WTERMSIG(status) != SIGPIPE) {
        char text[64];
        status_text(status, text, sizeof text, true);
        if (*text) {
            std::string line = std::string(text) + "\n";
            err_text(line.c_str());
        }
    }
    return pid;
}

// The last process decides the status, or the recorded stop if the job is stopped. Exit code 3
// gives 3, and death by SIGTERM (15) gives 128 + 15 = 143. Death by SIGINT also sets a flag that
// wait_for_job acts on.
int job_status(Job *jp)
{
    int st = jp->procs[jp->count - 1].status;
    if (jp->state == JOB_STOPPED)
        st = jp->stop_status;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSTOPPED(st))
        return 128 + WSTOPSIG(st);
    if (WIFSIGNALED(st)) {
        if (WTERMSIG(st) == SIGINT)
            jp->flags |= JOB_KILLED_BY_SIGINT;
        return 128 + WTERMSIG(st);
    }
    return 0;
}

// Reporting has side effects: it clears JOB_CHANGED and frees a finished job, so jp may be gone on
// return.
void show_job_line(Job *jp, int mode)
{
    if (mode & SHOW_PGID) {
        out_format("%d\n", static_cast<int>(jp->procs[0].pid));
        jp->flags &= ~JOB_CHANGED;
        if (jp->state == JOB_DONE)
            free_job(jp);
        return;
    }
    std::string line;
    char head[48];
    // For job 1 the text is "[1]   ", six characters, so n - 2 is index 4 and the current job
    // shows as "[1] + ".
    int n = snprintf(head, sizeof head, "[%d]   ", job_number(jp));
    if (jp == current_job)
        head[n - 2] = '+';
    else if (current_job && jp == current_job->prev)
        head[n - 2] = '-';
    line = head;
    size_t indent = line.size();
    if (mode & SHOW_PIDS) {
        snprintf(head, sizeof head, "%d ", static_cast<int>(jp->procs[0].pid));
        line += head;
    }
    char text[64];
    if (jp->state == JOB_RUNNING)
        snprintf(text, sizeof text, "Running");
    else
        status_text(jp->state == JOB_STOPPED ? jp->stop_status : jp->procs[jp->count - 1].status,
                    text, sizeof text, false);
    line += text;
    // Counts the column from the last newline, so continuation lines align too. "[1] + Running" is
    // 13 wide and gets 20 spaces; text already at column 33 or beyond gets one.
    auto pad_to_33 = [&line]() {
        size_t col = line.size() - (line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
        line.append(col < 33 ? 33 - col : 1, ' ');
    };
    pad_to_33();
    line += jp->procs[0].text;
    for (int i = 1; i < jp->count; i++) {
        if (mode & SHOW_PIDS) {
            line += " |\n";
            line.append(indent, ' ');
            snprintf(head, sizeof head, "%d ", static_cast<int>(jp->procs[i].pid));
            line += head;
            pad_to_33();
            line += jp->procs[i].text;
        } else {
            line += " | ";
            line += jp->procs[i].text;
        }
    }
    line += '\n';
    out_text(line.c_str());
    jp->flags &= ~JOB_CHANGED;
    if (jp->state == JOB_DONE)
        free_job(jp);
}

Job *job_by_number(int n)
{
    if (n >= 1 && n <= job_slots && (job_table[n - 1].flags & JOB_IN_USE))
        return &job_table[n - 1];
    return nullptr;
}

}  // namespace

int job_number(const Job *jp)
{
    return static_cast<int>(jp - job_table) + 1;
}

bool job_control_on()
{
    return job_control;
}

// Takes the first slot that is free or, without job control, holds a finished job already marked
// as waited for. The new job has no processes yet and becomes the current one.
Job *make_job(Node *, int count)
{
    Job *jp = nullptr;
    for (int i = 0; i < job_slots; i++) {
        Job *j = &job_table[i];
        if (!(j->flags & JOB_IN_USE)) {
            jp = j;
            break;
        }
        if (!job_control && j->state == JOB_DONE && (j->flags & JOB_WAITED)) {
            free_job(j);
            jp = j;
            break;
        }
    }
    if (!jp) {
        // The index is kept because grow_table replaces the array; the old slot count is the first
        // new slot.
        int idx = job_slots;
        grow_table();
        jp = &job_table[idx];
    }
    hold_interrupts();
    memset(jp, 0, sizeof *jp);
    if (job_control)
        jp->flags |= JOB_CONTROLLED;
    jp->flags |= JOB_IN_USE;
    jp->prev = current_job;
    current_job = jp;
    jp->procs = count > 1 ? static_cast<Process *>(sh_malloc(sizeof(Process) * static_cast<size_t>(count)))
                          : &jp->first;
    release_interrupts();
    return jp;
}

pid_t fork_child(Job *jp, Node *n, int mode)
{
    // Output still buffered at the fork would be copied into the child and could be written twice.
    flush_all();
    pid_t pid = fork();
    if (pid < 0) {
        if (jp)
            free_job(jp);
        raise_error("cannot fork");
    }
    if (pid == 0) {
        child_after_fork(jp, mode);
        return 0;
    }
    parent_after_fork(jp, n, mode, pid);
    return pid;
}

// Blocks until the job stops or finishes. A finished job is freed, so its status is read first; a
// stopped one stays listed.
int wait_for_job(Job *jp)
{
    while (jp->state == JOB_RUNNING) {
        int r = wait_any(true, jp);
        if (r < 0) {
            if (errno == EINTR) {
                if (traps.signals_raise_count > 0)
                    check_interrupts();
                continue;
            }
            break;   // nothing left to wait for
        }
    }
    int status = job_status(jp);
    if (jp->flags & JOB_CONTROLLED) {
        // The job may have held the terminal, so the shell's group takes it back. Ctrl-C reached
        // only the job's own group, so the shell raises SIGINT on itself to react as well.
        give_terminal(state.main_pid);
        if (jp->flags & JOB_KILLED_BY_SIGINT)
            raise(SIGINT);
    }
    if (jp->state == JOB_DONE)
        free_job(jp);
    return status;
}

void status_text(int st, char *buf, size_t size, bool signals_only)
{
    buf[0] = '\0';
    int sig = 0;
    if (WIFSTOPPED(st)) {
        if (signals_only)
            return;
        sig = WSTOPSIG(st);
    } else if (WIFSIGNALED(st)) {
        sig = WTERMSIG(st);
        if (signals_only && (sig == SIGINT || sig == SIGPIPE))
            return;
    } else {
        if (signals_only)
            return;
        int code = WEXITSTATUS(st);
        if (code == 0)
            snprintf(buf, size, "Done");
        else
            snprintf(buf, size, "Done(%d)", code);
        return;
    }
    const char *d = strsignal(sig);
    // Cuts the description to 32 characters plus the terminating null; the core dump note is
    // appended after the cut.
    snprintf(buf, size < 33 ? size : 33, "%s", d ? d : "Unknown signal");
    if (WIFSIGNALED(st) && WCOREDUMP(st)) {
        size_t len = strlen(buf);
        snprintf(buf + len, size - len, " (core dumped)");
    }
}

void show_job(Job *jp, int mode)
{
    show_job_line(jp, mode);
}

void show_jobs(int mode)
{
    while (wait_any(false, nullptr) > 0) {
    }
    for (Job *jp = current_job; jp;) {
        // Read first, because printing may free the job and unlink it.
        Job *next = jp->prev;
        if (!(mode & SHOW_CHANGED) || (jp->flags & JOB_CHANGED))
            show_job_line(jp, mode);
        jp = next;
    }
}

void show_changed_jobs()
{
    // Text already buffered must leave before descriptor 1 is pointed at standard error, and the
    // listing must leave before it is pointed back.
    fflush(stdout);
    int saved = dup(1);
    if (saved < 0)
        return;
    dup2(2, 1);
    show_jobs(SHOW_CHANGED);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

Job *find_job(const char *spec, bool need_control)
{
    Job *found = nullptr;
    if (!spec || !*spec || strcmp(spec, "%") == 0 || strcmp(spec, "%%") == 0 ||
        strcmp(spec, "%+") == 0) {
        found = current_job;
        if (!found)
            raise_error("No current job");
    } else if (strcmp(spec, "%-") == 0) {
        found = current_job ? current_job->prev : nullptr;
        if (!found)
            raise_error("No previous job");
    } else if (spec[0] == '%') {
        const char *t = spec + 1;
        bool digits = *t != '\0';
        for (const char *q = t; *q; q++)
            digits = digits && *q >= '0' && *q <= '9';
        if (digits) {
            // Nine digits at most, 999999999, fit an int; longer numbers count as no such job, as
            // does "%0". "%1a" is not all digits and is matched against command texts instead.
            long n = strlen(t) > 9 ? -1 : strtol(t, nullptr, 10);
            found = n > 0 && n <= job_slots ? job_by_number(static_cast<int>(n)) : nullptr;
        } else {
            // "%?text" matches anywhere in the first process's command, "%text" only at its start.
            // A second match is an error.
            bool contains = *t == '?';
            if (contains)
                t++;
            for (int i = 0; i < job_slots; i++) {
                Job *jp = &job_table[i];
                if (!(jp->flags & JOB_IN_USE) || jp->count == 0)
                    continue;
                const char *text = jp->procs[0].text;
                bool match = contains ? strstr(text, t) != nullptr : strncmp(text, t, strlen(t)) == 0;
                if (!match)
                    continue;
                if (found)
                    raise_error("%s: ambiguous", spec);
                found = jp;
            }
        }
    }
    if (!found)
        raise_error("No such job: %s", spec);
    if (need_control && !(found->flags & JOB_CONTROLLED)) {
        // Without a specification the job is named by its number.
        char number[16];
        if (!spec) {
            snprintf(number, sizeof number, "%%%d", job_number(found));
            spec = number;
        }
        raise_error("job %s not created under job control", spec);
    }
    return found;
}

Job *job_for_last_pid(pid_t pid)
{
    for (int i = 0; i < job_slots; i++) {
        Job *jp = &job_table[i];
        if ((jp->flags & JOB_IN_USE) && jp->count > 0 && jp->procs[jp->count - 1].pid == pid)
            return jp;
    }
    return nullptr;
}

void reap_without_blocking()
{
    while (wait_any(false, nullptr) > 0) {
    }
}

// An interrupted wait also returns true once pending interrupts are handled, so the caller should
// test its own condition again before waiting further.
bool wait_step(Job *jp)
{
    int r = wait_any(true, jp);
    if (r < 0 && errno == EINTR) {
        check_interrupts();
        return true;
    }
    return r > 0;
}

Job *first_running_job()
{
    for (Job *jp = current_job; jp; jp = jp->prev)
        if (jp->state == JOB_RUNNING)
            return jp;
    return nullptr;
}

void mark_all_waited()
{
    for (Job *jp = current_job; jp; jp = jp->prev)
        if (jp->state != JOB_RUNNING)
            jp->flags |= JOB_WAITED;
}

int finish_waited_job(Job *jp)
{
    // The job stays listed until jobs reports it or a new job takes its slot.
    jp->flags |= JOB_WAITED;
    return job_status(jp);
}

int resume_job(Job *jp, bool foreground)
{
    hold_interrupts();
    if (!foreground) {
        set_current(jp, CUR_RUNNING);
        out_format("[%d] ", job_number(jp));
    }
    std::string line = jp->procs[0].text;
    for (int i = 1; i < jp->count; i++) {
        line += " | ";
        line += jp->procs[i].text;
    }
    line += '\n';
    out_text(line.c_str());
    fflush(stdout);
    if (jp->state != JOB_DONE) {
        // Must be set before wait_for_job, whose loop runs only while the job is running. The
        // terminal is handed over before SIGCONT, so the job does not wake in the background and
        // stop again on its first read.
        jp->state = JOB_RUNNING;
        pid_t pgrp = jp->procs[0].pid;
        if (foreground)
            give_terminal(pgrp);
        killpg(pgrp, SIGCONT);
        // Stale stop statuses would make wait_any call the job stopped again. Processes that have
        // ended keep their status.
        for (int i = 0; i < jp->count; i++)
            if (jp->procs[i].status != -1 && WIFSTOPPED(jp->procs[i].status))
                jp->procs[i].status = -1;
    }
    release_interrupts();
    return foreground ? wait_for_job(jp) : 0;
}

// Works only in the main shell, at level 0. If no usable terminal is found, the monitor option is
// switched off again.
void set_job_control(bool on)
{
    if (on == job_control || state.level != 0)
        return;
    if (on) {
        int fd = open("/dev/tty", O_RDWR);
        if (fd < 0) {
            for (fd = 2; fd >= 0 && !isatty(fd); fd--) {
            }
            if (fd >= 0)
                fd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        } else {
            // Moved to 10 or above, leaving the low descriptors free, and closed on exec.
            int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
            close(fd);
            fd = high;
        }
        if (fd < 0) {
            option_values[OPT_MONITOR] = 0;
            return;
        }
        pid_t pgrp;
        // Loops until the shell's own group holds the terminal. SIGTTIN stops the whole group by
        // default, and the check is repeated once it is continued.
        while ((pgrp = tcgetpgrp(fd)) != getpgrp()) {
            if (pgrp < 0) {
                close(fd);
                option_values[OPT_MONITOR] = 0;
                return;
            }
            killpg(0, SIGTTIN);
        }
        tty_fd = fd;
        saved_tty_pgrp = pgrp;
        job_control = true;
        // Done before setpgid, since a shell in a new group is in the background until tcsetpgrp
        // succeeds. Switching off restores the terminal and group first and the signals after.
        recompute_job_control_signals();
        setpgid(0, state.main_pid);
        tcsetpgrp(tty_fd, state.main_pid);
    } else {
        if (tty_fd >= 0) {
            tcsetpgrp(tty_fd, saved_tty_pgrp);
            setpgid(0, saved_tty_pgrp);
        }
        job_control = false;
        recompute_job_control_signals();
        if (tty_fd >= 0)
            close(tty_fd);
        tty_fd = -1;
    }
}

bool stopped_jobs_warning()
{
    if (stopped_warning == 0 && current_job && current_job->state == JOB_STOPPED) {
        err_text("You have stopped jobs.\n");
        stopped_warning = 2;
        return true;
    }
    return false;
}

void halve_stopped_jobs_counter()
{
    stopped_warning >>= 1;
}

// Jobs are freed before the array because their texts and larger process lists are separate
// blocks. With zero slots and no array, the next make_job builds a new table.
void free_all_jobs()
{
    hold_interrupts();
    for (int i = 0; i < job_slots; i++)
        if (job_table[i].flags & JOB_IN_USE)
            free_job(&job_table[i]);
    free(job_table);
    job_table = nullptr;
    job_slots = 0;
    current_job = nullptr;
    release_interrupts();
}

}  // namespace shell
