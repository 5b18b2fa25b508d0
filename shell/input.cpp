// The input stack: the terminal or a script file, -c and eval strings, pushed alias texts; and
// the alias table. Characters come out as signed bytes plus two pseudo characters.
#include "shell/shell.h"
#include "shell/lineedit.h"

#include "runtime/runtime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace shell {

namespace {

constexpr int STICKY_END = -99;

struct PushedText {
    PushedText *prev;
    char *saved_pos;
    int saved_left;
    AliasEntry *alias;
    char *to_free;
    const char *start;   // the text itself, to look at the byte before the read position
};

struct InputSource {
    InputSource *prev;
    int saved_line;
    int saved_start_line;
    int fd;
    int saved_left_line;
    int saved_left_buffer;
    char *saved_pos;
    char *buf;
    PushedText *pushed;
    PushedText first_push;
};

// The current position lives outside the records. unget_char uses a one-character slot, so
// stepping back also works after a pseudo character.
struct Position {
    char *pos = nullptr;
    int left_line = 0;
    int left_buffer = 0;
    bool has_unget = false;   // a pseudo character stepped back over
    int unget_value = 0;
    int last = 0;
    bool last_real = false;   // the last character came from *pos++
};

InputSource base_source;
char base_buffer[INPUT_BUFFER_SIZE];
InputSource *current = nullptr;
Position in;
const char *prompt_text = "";
int depth = 0;

InputSource *cur()
{
    if (!current) {
        base_source.fd = 0;
        base_source.buf = base_buffer;
        current = &base_source;
    }
    return current;
}

bool blank_before_pos(const PushedText *p)
{
    return in.pos > p->start && (in.pos[-1] == ' ' || in.pos[-1] == '\t');
}

void pop_pushed_text()
{
    hold_interrupts();
    InputSource *src = cur();
    PushedText *p = src->pushed;
    if (p->alias) {
        if (blank_before_pos(p))
            parser_request_alias_check();
        p->alias->flags &= ~ALIAS_IN_USE;
        if (p->alias->flags & ALIAS_DEAD)
            alias_remove(p->alias->name);
    }
    free(p->to_free);
    in.pos = p->saved_pos;
    in.left_line = p->saved_left;
    src->pushed = p->prev;
    if (p != &src->first_push)
        free(p);
    release_interrupts();
}

// Like read_retrying, except that a read cut short by a signal first lets a pending interrupt
// turn into its exception (Ctrl-C at a prompt gives a fresh prompt).
int read_more(InputSource *src)
{
    char *buf = src->buf;
    for (;;) {
        check_interrupts();
        ssize_t n;
        if (src->fd == 0 && src == &base_source && option_on(OPT_INTERACTIVE))
            n = read_terminal_line(prompt_text, buf, INPUT_BUFFER_SIZE - 1);
        else
            n = read(src->fd, buf, INPUT_BUFFER_SIZE - 2);
        if (n < 0 && errno == EINTR) {
            check_interrupts();
            continue;
        }
        if (n < 0 && errno == EAGAIN && src->fd == 0) {
            int fl = fcntl(0, F_GETFL);
            if (fl >= 0 && (fl & O_NONBLOCK)) {
                fcntl(0, F_SETFL, fl & ~O_NONBLOCK);
                err_text("sh: turning off NDELAY mode\n");
                continue;
            }
        }
        return static_cast<int>(n);
    }
}

int refill()
{
    InputSource *src = cur();
    for (;;) {
        while (src->pushed) {
            PushedText *p = src->pushed;
            if (in.left_line == -1 && p->alias && !blank_before_pos(p))
                return END_OF_ALIAS;
            pop_pushed_text();
            if (--in.left_line >= 0)
                return static_cast<signed char>(*in.pos++);
        }
        if (in.left_line <= STICKY_END || !src->buf) {
            in.left_line = STICKY_END;
            return END_OF_INPUT;
        }
        flush_all();
        if (in.left_buffer <= 0) {
            int n = read_more(src);
            if (n <= 0) {
                in.left_line = in.left_buffer = STICKY_END;
                return END_OF_INPUT;
            }
            in.pos = src->buf;
            in.left_buffer = n;
        }
        // Make one line available; NUL bytes are dropped on the way.
        char *q = in.pos;
        char *end = in.pos + in.left_buffer;
        char *w = in.pos;
        while (q < end) {
            char c = *q++;
            if (c == '\0')
                continue;
            *w++ = c;
            if (c == '\n')
                break;
        }
        int line = static_cast<int>(w - in.pos);
        int rest = static_cast<int>(end - q);
        if (w != q)
            memmove(w, q, static_cast<size_t>(rest));
        in.left_buffer = rest;
        if (line == 0) {
            in.left_line = 0;
            continue;   // only NUL bytes: read on
        }
        if (option_on(OPT_VERBOSE))
            write_all(2, in.pos, static_cast<size_t>(line));
        in.left_line = line - 1;
        return static_cast<signed char>(*in.pos++);
    }
}

void push_text(const char *text, AliasEntry *alias, char *to_free)
{
    hold_interrupts();
    in.has_unget = false;
    InputSource *src = cur();
    PushedText *p;
    if (!src->pushed)
        p = &src->first_push;
    else
        p = static_cast<PushedText *>(sh_malloc(sizeof(PushedText)));
    p->prev = src->pushed;
    p->saved_pos = in.pos;
    p->saved_left = in.left_line;
    p->alias = alias;
    p->to_free = to_free;
    p->start = text;
    if (alias)
        alias->flags |= ALIAS_IN_USE;
    src->pushed = p;
    in.pos = const_cast<char *>(text);
    in.left_line = static_cast<int>(strlen(text));
    release_interrupts();
}

}  // namespace

int next_char()
{
    if (in.has_unget) {
        in.has_unget = false;
        in.last_real = false;
        return in.last = in.unget_value;
    }
    if (--in.left_line >= 0) {
        in.last_real = true;
        return in.last = static_cast<signed char>(*in.pos++);
    }
    in.last = refill();
    in.last_real = in.last >= -128;
    return in.last;
}

// Steps over a backslash-newline pair that comes next in the current line, for the places
// inside a token where a line continuation may stand.
bool skip_line_continuation()
{
    if (in.has_unget || in.left_line < 2 || in.pos[0] != '\\' || in.pos[1] != '\n')
        return false;
    in.pos += 2;
    in.left_line -= 2;
    return true;
}

// A real byte is stepped back over in place, so a text pushed now comes before it; a pseudo
// character is kept in a slot (texts pushed meanwhile drop it: it comes again by itself).
void unget_char()
{
    if (in.last_real) {
        in.pos--;
        in.left_line++;
    } else {
        in.has_unget = true;
        in.unget_value = in.last;
    }
    in.last_real = false;
}

void set_prompt(int which)
{
    const char *v = nullptr;
    if (which == 1)
        v = lookup_variable("PS1");
    else if (which == 2)
        v = lookup_variable("PS2");
    prompt_text = v ? v : "";
}

void push_input()
{
    hold_interrupts();
    InputSource *src = cur();
    src->saved_line = parser_line();
    src->saved_start_line = parser_start_line();
    src->saved_left_line = in.left_line;
    src->saved_left_buffer = in.left_buffer;
    src->saved_pos = in.pos;
    auto *n = static_cast<InputSource *>(sh_malloc(sizeof(InputSource)));
    memset(n, 0, sizeof *n);
    n->prev = src;
    n->fd = -1;
    current = n;
    in = Position{};
    depth++;
    release_interrupts();
}

void pop_input()
{
    InputSource *src = cur();
    if (src == &base_source)
        return;
    hold_interrupts();
    while (src->pushed)
        pop_pushed_text();
    if (src->fd >= 0)
        close(src->fd);
    free(src->buf);
    current = src->prev;
    free(src);
    depth--;
    in = Position{};
    in.pos = current->saved_pos;
    in.left_line = current->saved_left_line;
    in.left_buffer = current->saved_left_buffer;
    set_parser_lines(current->saved_line, current->saved_start_line);
    release_interrupts();
}

void pop_all_inputs()
{
    while (cur() != &base_source)
        pop_input();
    while (base_source.pushed)
        pop_pushed_text();
}

void input_from_string(const char *text)
{
    push_input();
    in.pos = const_cast<char *>(text);
    in.left_line = static_cast<int>(strlen(text));
    set_parser_line(1);
}

int input_from_file(const char *path, int flags)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        if (flags & INPUT_MISSING_OK)
            return -1;
        raise_error("can't open %s", path);
    }
    if (fd < 10) {
        int moved = fcntl(fd, F_DUPFD, 10);
        close(fd);
        if (moved < 0)
            raise_error("out of file descriptors");
        fd = moved;
    }
    set_close_on_exec(fd);
    hold_interrupts();
    if (flags & INPUT_PUSH)
        push_input();
    InputSource *src = cur();
    if (src->fd >= 0 && src->fd != fd && src != &base_source)
        close(src->fd);
    src->fd = fd;
    if (!src->buf)
        src->buf = static_cast<char *>(sh_malloc(INPUT_BUFFER_SIZE));
    in = Position{};
    set_parser_line(1);
    release_interrupts();
    return fd;
}

void push_alias_text(const char *text, AliasEntry *alias)
{
    push_text(text, alias, nullptr);
}

void push_plain_text(char *heap_text)
{
    push_text(heap_text, nullptr, heap_text);
}

// The rest of the line is dropped at every level of the input stack: popping an alias text or
// a source afterwards restores the position it saved, which must not bring the line back.
void discard_input_line()
{
    state.hold_count++;
    in.left_line = 0;
    in.left_buffer = 0;
    in.has_unget = false;
    for (InputSource *src = cur(); src; src = src->prev) {
        if (src != current) {
            src->saved_left_line = 0;
            src->saved_left_buffer = 0;
        }
        for (PushedText *t = src->pushed; t; t = t->prev)
            t->saved_left = 0;
    }
    state.hold_count--;
}

void input_clear_sticky_end()
{
    if (cur() == &base_source && in.left_line <= STICKY_END) {
        in.left_line = 0;
        in.left_buffer = 0;
    }
}

bool input_is_base_fd0()
{
    InputSource *src = cur();
    return src == &base_source && src->fd == 0;
}

int input_depth()
{
    return depth;
}

// ---------------------------------------------------------------------------------------------
// Alias table: 39 buckets, (first byte * 16 + sum of all bytes) % 39.

namespace {

constexpr int ALIAS_BUCKETS = 39;
AliasEntry *alias_buckets[ALIAS_BUCKETS];

AliasEntry **alias_bucket(const char *name)
{
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    unsigned h = static_cast<unsigned>(*p) << 4;
    while (*p)
        h += *p++;
    return &alias_buckets[h % ALIAS_BUCKETS];
}

AliasEntry **alias_slot(const char *name)
{
    AliasEntry **pp = alias_bucket(name);
    while (*pp && strcmp((*pp)->name, name) != 0)
        pp = &(*pp)->next;
    return pp;
}

void free_alias(AliasEntry **pp)
{
    AliasEntry *a = *pp;
    if (a->flags & ALIAS_IN_USE) {
        a->flags |= ALIAS_DEAD;   // removed once its text has been read
        return;
    }
    *pp = a->next;
    free(a->name);
    free(a->value);
    free(a);
}

}  // namespace

AliasEntry *alias_lookup(const char *name)
{
    AliasEntry *a = *alias_slot(name);
    return (a && !(a->flags & ALIAS_DEAD)) ? a : nullptr;
}

void alias_set(const char *name, const char *value)
{
    hold_interrupts();
    AliasEntry **pp = alias_slot(name);
    if (*pp) {
        AliasEntry *a = *pp;
        if (!(a->flags & ALIAS_IN_USE))
            free(a->value);   // a value being read is left to its reader
        a->value = sh_strdup(value);
        a->flags &= ~ALIAS_DEAD;
    } else {
        auto *a = static_cast<AliasEntry *>(sh_malloc(sizeof(AliasEntry)));
        a->next = nullptr;
        a->name = sh_strdup(name);
        a->value = sh_strdup(value);
        a->flags = 0;
        *pp = a;
    }
    release_interrupts();
}

int alias_remove(const char *name)
{
    AliasEntry **pp = alias_slot(name);
    if (!*pp)
        return 1;
    hold_interrupts();
    free_alias(pp);
    release_interrupts();
    return 0;
}

void alias_remove_all()
{
    hold_interrupts();
    for (auto &bucket : alias_buckets) {
        AliasEntry **pp = &bucket;
        while (*pp) {
            AliasEntry *a = *pp;
            free_alias(pp);
            if (*pp == a)
                pp = &a->next;
        }
    }
    release_interrupts();
}

void alias_for_each(void (*fn)(AliasEntry *))
{
    for (auto *bucket : alias_buckets)
        for (AliasEntry *a = bucket; a; a = a->next)
            if (!(a->flags & ALIAS_DEAD))
                fn(a);
}

}  // namespace shell

namespace shell {

void input_forget_for_child()
{
    pop_all_inputs();
    if (base_source.fd > 0)
        close(base_source.fd);
    base_source.fd = 0;
}

}  // namespace shell
