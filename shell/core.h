// Shell core: the state record, exceptions, interrupt holding, messages, checked allocation,
// output and the stack arena.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace shell {

enum ExceptionCode : int {
    EXC_INTERRUPT = 0,
    EXC_ERROR = 1,
    EXC_EXEC = 3,     // a command cannot be executed
    EXC_EXIT = 4,
    EXC_SIGNAL = 5,   // a trapped signal is pending
};

// The one exception type of the shell. Handlers are try/catch blocks that restore what they
// saved and rethrow when they cannot finish the job themselves.
struct ShellException {
    int code;
};

struct alignas(8) ArenaBlock {   // 8 bytes on 32-bit targets too: the first block's space follows it
    ArenaBlock *prev;
};
constexpr size_t ARENA_MIN_BLOCK = 504;

struct ArenaMark {
    ArenaBlock *block;
    char *next_free;
    size_t left;
    ArenaMark *prev;
};

struct Arena {
    ArenaBlock *block;
    ArenaMark *marks;
    char *next_free;
    char *end;
    size_t left;
    int heredoc_fd;   // -1 when no here-document is being written out
};

struct ShellState {
    pid_t main_pid;
    int level;                    // 0 in the main shell, +1 in every forked child
    const char *command_string;   // -c text
    char *cwd;
    char *physical_cwd;
    const char *arg0;             // $0
    int exception_code;
    int hold_count;
    volatile sig_atomic_t interrupt_pending;
    bool login;
    const char *empty_string;
    const char *command_name;     // the builtin, script or . file named in messages
    int exit_status;              // $?
    int last_subst_status;        // status of the last command substitution
    pid_t last_background;        // $!, 0 while none was started
    struct {
        ArenaBlock hdr;
        alignas(8) char space[ARENA_MIN_BLOCK];
    } first_block;
};

extern ShellState state;
extern Arena arena;

[[noreturn]] void raise_exception(int code);
[[noreturn]] void raise_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void raise_error_with_code(int code, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void report_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *error_text(int err, const char *fallback);

void hold_interrupts();
void release_interrupts();
void force_release_interrupts();
[[noreturn]] void process_interrupt();
// The point where a recorded interrupt turns into an exception when nothing holds it off.
inline void check_interrupts()
{
    if (state.interrupt_pending && state.hold_count == 0)
        process_interrupt();
}

// Allocation that raises "memory exhausted".
void *sh_malloc(size_t n);
void *sh_realloc(void *p, size_t n);
char *sh_strdup(const char *s);

// Output, each holding interrupts while it runs.
void out_text(const char *s);
void err_text(const char *s);
void out_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
void put_char_flush(int c, int fd);
void flush_all();
bool write_all(int fd, const void *buf, size_t n);

// Stack arena.
void arena_init();
void *arena_alloc(size_t n);
void arena_mark(ArenaMark *mark);
void arena_release(ArenaMark *mark);
char *arena_copy_string(const char *s);
inline char *arena_string_start() { return arena.next_free; }
char *arena_ensure_room(char *p, size_t n);
char *arena_grow(char *p);   // more room for the string under construction; returns the new p
inline char *arena_put_char(char *p, int c)
{
    if (p == arena.end)
        p = arena_grow(p);
    *p++ = static_cast<char>(c);
    return p;
}
char *arena_put_bytes(char *p, const char *s, size_t n);
inline char *arena_put_text(char *p, const char *s) { return arena_put_bytes(p, s, __builtin_strlen(s)); }
char *arena_finish_string(char *end);   // the string [start, end) becomes an allocation
void arena_give_back(char *pos);

// RAII mark: released when the scope ends, whichever way.
class ArenaScope {
public:
    ArenaScope() { arena_mark(&mark_); }
    ~ArenaScope() { arena_release(&mark_); }
    ArenaScope(const ArenaScope &) = delete;
    ArenaScope &operator=(const ArenaScope &) = delete;
private:
    ArenaMark mark_;
};

}  // namespace shell
