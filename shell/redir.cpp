// Redirections. Each level of the stack remembers, for descriptors 0 to 9, where the replaced
// descriptor was saved (a copy at 10 or above, close-on-exec) so that popping the level restores
// it; commands without redirections only count a level, so nothing is allocated for them.
#include "shell/redir.h"

#include "shell/core.h"
#include "shell/expand.h"
#include "shell/jobs.h"
#include "shell/traps.h"
#include "shell/vars.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

int trace_fd = 2;

namespace {

constexpr int SAVED_UNTOUCHED = -2;
constexpr int SAVED_CLOSE = -3;   // was not open: close on restore
constexpr int REDIR_FDS = 10;
// A here-document body up to this size goes straight into the pipe: the pipe holds at least
// this much, so the write cannot block with nobody reading yet. A longer one is written by a
// child while the command reads.
constexpr size_t HEREDOC_DIRECT_MAX = 4096;

struct RedirSave {
    RedirSave *prev;
    int saved[REDIR_FDS];
    int empty_pushes;
};
RedirSave *redir_top = nullptr;
int empty_pushes = 0;

bool is_dup_kind(int k)
{
    return k == N_DUP_OUTPUT || k == N_DUP_INPUT;
}

bool is_heredoc_kind(int k)
{
    return k == N_HEREDOC_LITERAL || k == N_HEREDOC_EXPAND;
}

// Writes the body of a here-document into fd, expanded when it is an expanding one; a long
// expansion goes out in pieces as it grows (the arena's here-document descriptor).
void write_heredoc_body(RedirNode *r, int fd)
{
    WordNode *body = r->target;
    if (!body)
        return;
    // A literal body is stored as read, mark-like bytes included: never expanded.
    if (r->kind == N_HEREDOC_LITERAL) {
        write_all(fd, body->text, strlen(body->text));
        return;
    }
    ArenaScope scope;
    arena.heredoc_fd = fd;
    try {
        expand_word(body, nullptr, 0);
    } catch (...) {
        arena.heredoc_fd = -1;
        throw;
    }
    arena.heredoc_fd = -1;
    const char *s = arena_string_start();
    write_all(fd, s, strlen(s));
}

// Whether expanding a here-document body can change nothing and fail in no way: no command
// substitution, no arithmetic, no ${x=...} or ${x?...}, and no -u. Such a body may as well be
// expanded by the shell itself, which saves the child for the common short document.
bool expansion_has_no_effects(const char *p)
{
    if (option_on(OPT_NOUNSET))
        return false;
    for (; *p; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (c == MARK_ESCAPE) {
            if (!*++p)
                break;
        } else if (c == MARK_BACKQ || c == (MARK_BACKQ | 1) || c == MARK_ARITH) {
            return false;
        } else if (c == MARK_VAR) {
            int type = static_cast<unsigned char>(p[1]) & SUB_TYPE_MASK;
            if (type == SUB_ASSIGN || type == SUB_ERROR)
                return false;
        }
    }
    return true;
}

// Writes `len` bytes into the pipe: straight when the pipe holds them, else from a child.
void fill_heredoc_pipe(int pip[2], const char *text, size_t len)
{
    if (len <= HEREDOC_DIRECT_MAX) {
        write_all(pip[1], text, len);
        return;
    }
    if (fork_child(nullptr, nullptr, FORK_NOJOB) == 0) {
        close(pip[0]);
        signal(SIGPIPE, SIG_DFL);
        write_all(pip[1], text, len);
        _exit(0);
    }
}

int open_heredoc(RedirNode *r)
{
    int pip[2];
    if (pipe(pip) < 0)
        raise_error("pipe call failed");
    WordNode *body = r->target;
    if (r->kind == N_HEREDOC_LITERAL && body) {
        fill_heredoc_pipe(pip, body->text, strlen(body->text));
    } else if (r->kind == N_HEREDOC_EXPAND && body && expansion_has_no_effects(body->text)) {
        ArenaScope scope;
        expand_word(body, nullptr, 0);
        char *text = arena_string_start();
        size_t len = strlen(text);
        arena_finish_string(text + len + 1);
        fill_heredoc_pipe(pip, text, len);
    } else if (fork_child(nullptr, nullptr, FORK_NOJOB) == 0) {
        close(pip[0]);
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        signal(SIGTSTP, SIG_IGN);
        signal(SIGPIPE, SIG_DFL);
        try {
            write_heredoc_body(r, pip[1]);
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    close(pip[1]);
    return pip[0];
}

int open_redirect(RedirNode *r)
{
    const char *name = r->expanded;
    int fd;
    switch (r->kind) {
    case N_REDIR_INPUT:
        fd = open(name, O_RDONLY);
        if (fd < 0)
            raise_error("cannot open %s: %s", name, error_text(errno, "no such file"));
        return fd;
    case N_REDIR_READ_WRITE:
        fd = open(name, O_RDWR | O_CREAT | O_TRUNC, 0666);
        break;
    case N_REDIR_OUTPUT:
        if (option_on(OPT_NOCLOBBER)) {
            struct stat st;
            if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) {
                errno = EEXIST;
                fd = -1;
                break;
            }
            fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno == EEXIST) {
                // Something not a regular file appeared or was there (a device, a fifo):
                // accepted only if it still is that same thing.
                fd = open(name, O_WRONLY);
                struct stat now;
                if (fd >= 0 && (fstat(fd, &now) != 0 || S_ISREG(now.st_mode))) {
                    close(fd);
                    fd = -1;
                    errno = EEXIST;
                }
            }
            break;
        }
        [[fallthrough]];
    case N_REDIR_CLOBBER:
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        break;
    case N_REDIR_APPEND:
        fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
        break;
    case N_HEREDOC_LITERAL:
    case N_HEREDOC_EXPAND:
        return open_heredoc(r);
    default:
        return -1;   // dup kinds open nothing
    }
    if (fd < 0)
        raise_error("cannot create %s: %s", name, error_text(errno, "nonexistent directory"));
    return fd;
}

// Puts `from` (a descriptor, or -1 to close) at `to`. A failure names the descriptor that was
// to be copied (a closed source) or the target.
void place_descriptor(int from, int to, bool dup_kind)
{
    if (from < 0)
        return;   // close
    int got = fcntl(from, F_DUPFD, to);
    int err = errno;
    if (!dup_kind)
        close(from);
    if (got != to) {
        if (got >= 0)
            close(got);
        errno = got < 0 ? err : EBADF;
        raise_error("%d: %m", dup_kind && err == EBADF ? from : to);
    }
}

void apply_one(RedirNode *r, RedirSave *sv, bool save_trace)
{
    int fd = r->fd;
    if (is_dup_kind(r->kind) && r->source_fd == fd)
        return;
    int newfd = open_redirect(r);
    if (newfd == fd) {
        if (sv && sv->saved[fd] == SAVED_UNTOUCHED)
            sv->saved[fd] = SAVED_CLOSE;
        return;
    }
    if (sv && fd < REDIR_FDS && sv->saved[fd] == SAVED_UNTOUCHED) {
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        if (copy < 0) {
            int err = errno;
            if (err != EBADF) {
                if (newfd >= 0)
                    close(newfd);
                errno = err;
                raise_error("%d: %m", fd);
            }
            sv->saved[fd] = SAVED_CLOSE;
        } else {
            sv->saved[fd] = copy;
            if (fd == 2 && save_trace && trace_fd == 2)
                trace_fd = copy;
        }
    }
    close(fd);
    if (is_dup_kind(r->kind))
        place_descriptor(r->source_fd, fd, true);
    else
        place_descriptor(newfd, fd, false);
}

}  // namespace

void expand_redirections(RedirNode *list)
{
    for (RedirNode *r = list; r; r = r->next) {
        if (is_heredoc_kind(r->kind))
            continue;
        if (is_dup_kind(r->kind)) {
            if (!r->target)
                continue;   // the parser resolved a digit or '-' already
            StringListBuilder fields;
            expand_word(r->target, &fields, EXPAND_FULL | EXPAND_TILDE);
            if (!fields.head || fields.head->next)
                raise_error("redir error");
            const char *t = fields.head->text;
            if (t[0] >= '0' && t[0] <= '9' && t[1] == '\0')
                r->source_fd = t[0] - '0';
            else if (t[0] == '-' && t[1] == '\0')
                r->source_fd = -1;
            else
                raise_error("Bad fd number");
            continue;
        }
        StringListBuilder fields;
        expand_word(r->target, &fields, EXPAND_TILDE | EXPAND_REDIR);
        r->expanded = fields.head ? fields.head->text : const_cast<char *>("");
    }
}

void apply_redirections(RedirNode *list, int flags)
{
    hold_interrupts();
    RedirSave *sv = nullptr;
    empty_pushes++;
    if (list && (flags & REDIR_PUSH)) {
        sv = static_cast<RedirSave *>(sh_malloc(sizeof(RedirSave)));
        sv->prev = redir_top;
        sv->empty_pushes = empty_pushes - 1;
        for (int &s : sv->saved)
            s = SAVED_UNTOUCHED;
        empty_pushes = 0;
        redir_top = sv;
    }
    try {
        for (RedirNode *r = list; r; r = r->next)
            apply_one(r, sv, (flags & REDIR_SAVE_TRACE) != 0);
    } catch (...) {
        release_interrupts();
        throw;
    }
    release_interrupts();
}

int apply_redirections_safely(RedirNode *list, int flags)
{
    int saved_hold = state.hold_count;
    try {
        apply_redirections(list, flags);
    } catch (const ShellException &e) {
        if (e.code != EXC_ERROR)
            throw;
        state.hold_count = saved_hold;
        return 2;
    }
    return 0;
}

void pop_redirections(bool drop)
{
    if (--empty_pushes >= 0)
        return;
    RedirSave *sv = redir_top;
    if (!sv) {
        empty_pushes = 0;
        return;
    }
    hold_interrupts();
    for (int fd = 0; fd < REDIR_FDS; fd++) {
        int s = sv->saved[fd];
        if (s == SAVED_UNTOUCHED)
            continue;
        if (s == SAVED_CLOSE) {
            if (!drop)
                close(fd);
            continue;
        }
        if (!drop)
            dup2(s, fd);
        close(s);
        if (trace_fd == s)
            trace_fd = 2;
    }
    redir_top = sv->prev;
    empty_pushes = sv->empty_pushes;
    free(sv);
    release_interrupts();
}

void clear_redirections(bool drop)
{
    while (redir_top || empty_pushes > 0)
        pop_redirections(drop);
    empty_pushes = 0;
}

}  // namespace shell
