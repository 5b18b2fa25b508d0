// Shell core: the state record, exceptions, interrupt holding, the message format, checked
// allocation, output and the stack arena from which every per-command object is taken.
#include "shell/core.h"

#include "shell/input.h"
#include "shell/parser.h"
#include "shell/traps.h"
#include "shell/vars.h"

#include "runtime/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace shell {

ShellState state;
Arena arena;

// ---------------------------------------------------------------------------------------------
// Exceptions and messages.

void raise_exception(int code)
{
    state.exception_code = code;
    state.hold_count++;
    throw ShellException{code};
}

bool write_all(int fd, const void *buf, size_t n)
{
    return write_fully(fd, buf, n) == static_cast<ssize_t>(n);
}

// $0, then the command name (when it differs from $0) and the line, then the message.
static void write_shell_message(const char *format, va_list ap)
{
    const int saved_errno = errno;   // for a %m in the format
    hold_interrupts();
    fflush(stdout);
    std::string line = state.arg0 ? state.arg0 : "sh";
    line += ": ";
    if (state.command_name) {
        if (!state.arg0 || strcmp(state.command_name, state.arg0) != 0) {
            line += state.command_name;
            line += ": ";
        }
        if (!option_on(OPT_INTERACTIVE) || !input_is_base_fd0()) {
            char number[32];
            snprintf(number, sizeof number, "line %d: ", parser_start_line());
            line += number;
        }
    }
    char small[256];
    va_list copy;
    va_copy(copy, ap);
    errno = saved_errno;
    int n = vsnprintf(small, sizeof small, format ? format : "", copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        line += small;
    } else if (n >= 0) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        errno = saved_errno;
        vsnprintf(big.data(), big.size(), format, ap);
        big.resize(static_cast<size_t>(n));
        line += big;
    }
    line += '\n';
    write_all(2, line.data(), line.size());
    release_interrupts();
}

void report_warning(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_shell_message(format, ap);
    va_end(ap);
}

void raise_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_shell_message(format, ap);
    va_end(ap);
    flush_all();
    raise_exception(EXC_ERROR);
}

void raise_error_with_code(int code, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_shell_message(format, ap);
    va_end(ap);
    flush_all();
    raise_exception(code);
}

const char *error_text(int err, const char *fallback)
{
    if (err == ENOENT || err == ENOTDIR)
        return fallback;
    return strerror(err);
}

// ---------------------------------------------------------------------------------------------
// Interrupts. The signal handler only records; the exception is raised here, at a point where
// the shell's structures are consistent.

void hold_interrupts()
{
    state.hold_count++;
}

void release_interrupts()
{
    if (--state.hold_count <= 0) {
        state.hold_count = 0;
        if (state.interrupt_pending)
            process_interrupt();
    }
}

void force_release_interrupts()
{
    state.hold_count = 0;
    if (state.interrupt_pending)
        process_interrupt();
}

void process_interrupt()
{
    state.interrupt_pending = 0;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (traps.received[SIGINT] && !traps.action[SIGINT]) {
        traps.received[SIGINT] = 0;
        if (!(state.level == 0 && option_on(OPT_INTERACTIVE))) {
            signal(SIGINT, SIG_DFL);
            raise(SIGINT);
        }
        raise_exception(EXC_INTERRUPT);
    }
    raise_exception(EXC_SIGNAL);
}

// ---------------------------------------------------------------------------------------------
// Allocation and output.

void *sh_malloc(size_t n)
{
    void *p = malloc(n ? n : 1);
    if (!p)
        raise_error("memory exhausted");
    return p;
}

void *sh_realloc(void *old, size_t n)
{
    void *p = realloc(old, n ? n : 1);
    if (!p)
        raise_error("memory exhausted");
    return p;
}

char *sh_strdup(const char *s)
{
    size_t n = strlen(s) + 1;
    char *p = static_cast<char *>(sh_malloc(n));
    memcpy(p, s, n);
    return p;
}

void out_text(const char *s)
{
    hold_interrupts();
    fputs(s, stdout);
    release_interrupts();
}

void err_text(const char *s)
{
    hold_interrupts();
    fflush(stdout);
    write_all(2, s, strlen(s));
    release_interrupts();
}

void out_format(const char *format, ...)
{
    hold_interrupts();
    va_list ap;
    va_start(ap, format);
    vfprintf(stdout, format, ap);
    va_end(ap);
    release_interrupts();
}

void put_char_flush(int c, int fd)
{
    hold_interrupts();
    if (fd == 1) {
        putchar(c);
        fflush(stdout);
    } else {
        fflush(stdout);
        char ch = static_cast<char>(c);
        write_all(fd, &ch, 1);
    }
    release_interrupts();
}

void flush_all()
{
    hold_interrupts();
    fflush(stdout);
    fflush(stderr);
    release_interrupts();
}

// ---------------------------------------------------------------------------------------------
// Stack arena. Blocks are chained newest first; the first block lives in the state record.

static char *block_space(ArenaBlock *b)
{
    return reinterpret_cast<char *>(b) + sizeof(ArenaBlock);
}

static ArenaBlock *first_block()
{
    return &state.first_block.hdr;
}

void arena_init()
{
    arena.block = first_block();
    arena.block->prev = nullptr;
    arena.marks = nullptr;
    arena.next_free = block_space(arena.block);
    static_assert(offsetof(decltype(state.first_block), space) == sizeof(ArenaBlock));
    arena.left = ARENA_MIN_BLOCK;
    arena.end = arena.next_free + arena.left;
    arena.heredoc_fd = -1;
}

static size_t round8(size_t n)
{
    return (n + 7) & ~static_cast<size_t>(7);
}

// Links a new block of at least `space` bytes in front of the chain.
static void new_block(size_t space)
{
    if (space > SIZE_MAX - sizeof(ArenaBlock) - 8)
        raise_error("memory exhausted");
    hold_interrupts();
    auto *b = static_cast<ArenaBlock *>(sh_malloc(sizeof(ArenaBlock) + space));
    b->prev = arena.block;
    arena.block = b;
    arena.next_free = block_space(b);
    arena.left = space;
    arena.end = arena.next_free + space;
    release_interrupts();
}

void *arena_alloc(size_t n)
{
    if (n > SIZE_MAX - 8)
        raise_error("memory exhausted");
    n = round8(n);
    if (n > arena.left)
        new_block(n > ARENA_MIN_BLOCK ? n : ARENA_MIN_BLOCK);
    char *p = arena.next_free;
    arena.next_free += n;
    arena.left -= n;
    return p;
}

void arena_mark(ArenaMark *mark)
{
    mark->block = arena.block;
    mark->next_free = arena.next_free;
    mark->left = arena.left;
    mark->prev = arena.marks;
    arena.marks = mark;
}

// Runs also while an exception unwinds (marks are released by scope), so it never delivers a
// held interrupt itself: the next point that checks does.
void arena_release(ArenaMark *mark)
{
    if (!mark->block)
        return;
    state.hold_count++;
    arena.marks = mark->prev;
    while (arena.block != mark->block) {
        ArenaBlock *b = arena.block;
        arena.block = b->prev;
        free(b);
    }
    arena.next_free = mark->next_free;
    arena.left = mark->left;
    arena.end = arena.next_free + arena.left;
    state.hold_count--;
}

char *arena_copy_string(const char *s)
{
    size_t n = strlen(s) + 1;
    char *p = static_cast<char *>(arena_alloc(n));
    memcpy(p, s, n);
    return p;
}

// Room for the string under construction (which starts at next_free and ends at p).
char *arena_grow(char *p)
{
    size_t used = static_cast<size_t>(p - arena.next_free);
    if (arena.heredoc_fd >= 0 && used >= 1024) {
        // A here-document body being written out: flush and restart instead of growing.
        write_all(arena.heredoc_fd, arena.next_free, used);
        return arena.next_free;
    }
    size_t size = arena.left;
    if (size > (SIZE_MAX >> 2))
        raise_error("memory exhausted");
    size_t new_size = size * 2;
    if (new_size < 128)
        new_size += 128;
    hold_interrupts();
    if (arena.next_free == block_space(arena.block) && arena.block != first_block()) {
        // The block holds nothing but this string: it is resized, and marks that refer to
        // it follow it (a copy keeps the old pointers valid until the marks are updated).
        ArenaBlock *old = arena.block;
        auto *b = static_cast<ArenaBlock *>(sh_malloc(sizeof(ArenaBlock) + new_size));
        b->prev = old->prev;
        memcpy(block_space(b), block_space(old), used);
        for (ArenaMark *m = arena.marks; m; m = m->prev) {
            if (m->block == old) {
                m->block = b;
                m->next_free = block_space(b) + (m->next_free - block_space(old));
            }
        }
        free(old);
        arena.block = b;
        arena.next_free = block_space(b);
        arena.left = new_size;
        arena.end = arena.next_free + new_size;
    } else {
        // The string moves to a new block, which stays all free space so that the string can
        // keep growing into it; what it used of the old block is left there.
        char *old_start = arena.next_free;
        new_block(new_size);
        memcpy(arena.next_free, old_start, used);
    }
    release_interrupts();
    return arena.next_free + used;
}

char *arena_ensure_room(char *p, size_t n)
{
    while (static_cast<size_t>(arena.end - p) < n)
        p = arena_grow(p);
    return p;
}

char *arena_put_bytes(char *p, const char *s, size_t n)
{
    p = arena_ensure_room(p, n);
    memcpy(p, s, n);
    return p + n;
}

char *arena_finish_string(char *end)
{
    char *start = arena.next_free;
    size_t n = round8(static_cast<size_t>(end - start));
    if (n > arena.left)
        n = arena.left;
    arena.next_free += n;
    arena.left -= n;
    return start;
}

void arena_give_back(char *pos)
{
    arena.left += static_cast<size_t>(arena.next_free - pos);
    arena.next_free = pos;
}

}  // namespace shell
