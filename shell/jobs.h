// Jobs: forking children with their process groups and terminal, waiting, statuses, listings,
// job specifications, job control on the terminal, and command texts rendered from trees.
#pragma once

#include "shell/tree.h"

#include <cstdint>
#include <sys/types.h>

namespace shell {

struct Process {
    pid_t pid;
    int status;    // wait status, -1 while running
    char *text;    // command text (heap), or the shell's empty string
};

enum JobState : unsigned char { JOB_RUNNING = 0, JOB_STOPPED = 1, JOB_DONE = 2 };
enum JobFlags : unsigned char {
    JOB_KILLED_BY_SIGINT = 1, JOB_CONTROLLED = 2, JOB_WAITED = 4, JOB_IN_USE = 8, JOB_CHANGED = 16,
};

struct Job {
    Process first;
    Process *procs;
    int stop_status;
    uint16_t count;
    unsigned char state;
    unsigned char flags;
    Job *prev;   // the current-job list
};

enum ForkMode { FORK_FG = 0, FORK_BG = 1, FORK_NOJOB = 2 };
enum ShowMode { SHOW_PGID = 1, SHOW_PIDS = 4, SHOW_CHANGED = 8 };

Job *make_job(Node *node, int count);
pid_t fork_child(Job *job, Node *node, int mode);
int wait_for_job(Job *job);
void show_jobs(int mode);
void show_job(Job *job, int mode);
// Helpers of the job builtins.
Job *job_for_last_pid(pid_t pid);
void reap_without_blocking();
bool wait_step(Job *job);   // one blocking wait; false when there is nothing to wait for
Job *first_running_job();
void mark_all_waited();
int finish_waited_job(Job *job);   // marks it waited for and returns its status
int resume_job(Job *job, bool foreground);
void show_changed_jobs();   // before each interactive prompt, on standard error
Job *find_job(const char *spec, bool need_control);
int job_number(const Job *job);
void set_job_control(bool on);
bool job_control_on();
// The exit refusal while jobs are stopped; true when the exit must not happen now.
bool stopped_jobs_warning();
void halve_stopped_jobs_counter();
void free_all_jobs();   // in a forked child
// The command text of a tree (heap copy).
char *command_text(Node *node);
// Status text of a wait status ("Done", "Done(%d)", signal description); empty when none.
void status_text(int status, char *buf, size_t size, bool signals_only);

int jobs_builtin(int argc, char **argv);
int fg_builtin(int argc, char **argv);   // also bg
int wait_builtin(int argc, char **argv);
int kill_builtin(int argc, char **argv);

}  // namespace shell
