// The interactive line editor. The terminal is put into a raw mode for the time of one line; the
// screen is kept in step with a model of the cursor (column and row counted from the start of the
// prompt) so that every change writes only what it must.
#include "shell/lineedit.h"

#include "runtime/runtime.h"
#include "shell/completion.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace shell {

EditorSettings *new_editor_settings(unsigned flags)
{
    auto *s = static_cast<EditorSettings *>(calloc(1, sizeof(EditorSettings)));
    if (s)
        s->flags = flags;
    return s;
}

namespace {

constexpr char BEL = 0x07;
constexpr char ESC = 0x1B;
constexpr unsigned char CSI_8BIT = 0x9B;
constexpr int KEY_END_OF_INPUT = -1;
constexpr int KEY_RESIZED = -2;

// The SIGWINCH handler only records; the key loop redraws.
volatile sig_atomic_t size_changed;

void note_size_change(int)
{
    size_changed = 1;
}

// The plain read for a terminal without echo (a password prompt's settings) or no terminal at all:
// one byte at a time, so nothing after the line is taken from the commands the shell starts.
int read_plain_line(const char *prompt, char *buffer, int size, EditorSettings *settings)
{
    write_fully(1, prompt, strlen(prompt));
    int len = 0;
    while (len < size - 1) {
        char c;
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR) {
            if (settings && settings->read_interrupted)
                settings->read_interrupted();
            continue;
        }
        if (n <= 0) {
            if (n == 0)
                errno = 0;
            if (len == 0)
                return -1;
            break;
        }
        buffer[len++] = c;
        if (c == '\n')
            break;
    }
    buffer[len] = '\0';
    return len;
}

class Editor {
public:
    Editor(const char *prompt, char *buffer, int size, EditorSettings *settings);
    ~Editor();
    Editor(const Editor &) = delete;
    Editor &operator=(const Editor &) = delete;

    bool enter_raw_mode();
    int run();

private:
    // Terminal and output.
    int read_key(bool resize_ends);
    void out(char c);
    void out(const char *s, size_t n);
    void out_format(const char *format, unsigned n);
    void flush();
    void bell() { out(BEL); }
    void read_width();

    // Screen model.
    void put_prompt();
    void put_glyph();
    void put_till_end();
    void back_cells(unsigned n);
    void move_left(unsigned n);
    void redraw(unsigned rows_up, unsigned back);
    void new_screen_line();

    // Editing.
    void insert(char c);
    void delete_at_cursor();
    void backspace();
    void delete_word();
    bool on_escape();
    int finish(bool keep);

    // History and completion.
    void store_history_slot();
    void history_step(int direction);
    void remember_line();
    void complete();
    void list_candidates();
    void replace_word(const CompletionWord &w, const char *text, size_t n, bool add_space);

    EditorSettings *settings_;
    unsigned flags_;
    char *buf_;
    int size_;
    size_t limit_;         // longest line the keys may build
    const char *prompt_;
    const char *prompt_line_;   // the prompt's last line, which redraws repeat
    unsigned prompt_len_;
    unsigned width_ = 80;
    unsigned x_ = 0, y_ = 0;   // cursor column and row, rows counted from the prompt's last line
    size_t cursor_ = 0, len_ = 0;
    bool last_was_tab_ = false;
    CompletionList candidates_;

    bool raw_ = false;
    termios saved_{};
    struct sigaction old_winch_{};
    sigset_t old_mask_{}, wait_mask_{};

    char obuf_[4096];
    size_t oused_ = 0;
};

Editor::Editor(const char *prompt, char *buffer, int size, EditorSettings *settings)
    : settings_(settings), flags_(settings ? settings->flags : 0), buf_(buffer), size_(size),
      prompt_(prompt)
{
    limit_ = static_cast<size_t>(std::min(size, static_cast<int>(EDIT_LINE_MAX)) - 2);
    const char *nl = strrchr(prompt, '\n');
    prompt_line_ = nl ? nl + 1 : prompt;
    prompt_len_ = static_cast<unsigned>(strlen(prompt_line_));
    buf_[0] = '\0';
}

// Whatever the outcome: the terminal's settings and the old SIGWINCH action come back.
Editor::~Editor()
{
    flush();
    if (raw_) {
        tcsetattr(0, TCSANOW, &saved_);
        sigaction(SIGWINCH, &old_winch_, nullptr);
        sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    }
}

bool Editor::enter_raw_mode()
{
    if (tcgetattr(0, &saved_) != 0 || !(saved_.c_lflag & ECHO))
        return false;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
    if (tcsetattr(0, TCSANOW, &raw) != 0)
        return false;
    raw_ = true;

    // SIGWINCH is held off except while waiting for a key, so a change is never missed between the
    // check and the wait.
    struct sigaction sa {};
    sa.sa_handler = note_size_change;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, &old_winch_);
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigprocmask(SIG_BLOCK, &winch, &old_mask_);
    wait_mask_ = old_mask_;
    sigdelset(&wait_mask_, SIGWINCH);
    size_changed = 0;

    read_width();
    out(prompt_, strlen(prompt_));
    x_ = prompt_len_ % width_;
    y_ = prompt_len_ / width_;
    if (prompt_len_ > 0 && x_ == 0)
        out(" \b", 2);   // take the terminal past its pending wrap
    return true;
}

void Editor::read_width()
{
    unsigned w = 80;
    terminal_size(0, &w, nullptr);
    width_ = std::max(w, 1u);
}

// ---------------------------------------------------------------------------------------------
// Terminal input and output.

// The next byte from the terminal, KEY_END_OF_INPUT on a read failure or end of input, or (when
// resize_ends) KEY_RESIZED once the terminal's size has changed.
int Editor::read_key(bool resize_ends)
{
    flush();
    for (;;) {
        if (resize_ends && size_changed) {
            size_changed = 0;
            return KEY_RESIZED;
        }
        pollfd p{0, POLLIN, 0};
        int r = ppoll(&p, 1, nullptr, &wait_mask_);
        unsigned char c;
        ssize_t n = r < 0 ? -1 : read(0, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && errno == EINTR) {
            if (settings_ && settings_->read_interrupted)
                settings_->read_interrupted();
            continue;
        }
        if (n == 0)
            errno = 0;
        return KEY_END_OF_INPUT;
    }
}

void Editor::flush()
{
    if (oused_)
        write_fully(1, obuf_, oused_);
    oused_ = 0;
}

void Editor::out(char c)
{
    if (oused_ == sizeof obuf_)
        flush();
    obuf_[oused_++] = c;
}

void Editor::out(const char *s, size_t n)
{
    while (n--)
        out(*s++);
}

void Editor::out_format(const char *format, unsigned n)
{
    char text[32];
    int len = snprintf(text, sizeof text, format, n);
    out(text, static_cast<size_t>(len));
}

// ---------------------------------------------------------------------------------------------
// The screen. A character written in the last column leaves most terminals waiting to wrap; the
// editor makes the wrap happen at once by writing the next character (or a space) and stepping
// back over it, so the model's cursor is always where the terminal's is.

void Editor::put_prompt()
{
    out(prompt_line_, prompt_len_);
    x_ = prompt_len_ % width_;
    y_ = prompt_len_ / width_;
    if (prompt_len_ > 0 && x_ == 0)
        out(" \b", 2);
}

// Writes the character under the cursor (a space at the end of the line) and moves past it.
void Editor::put_glyph()
{
    char c = ' ';
    if (cursor_ < len_)
        c = buf_[cursor_++];
    out(c);
    if (++x_ >= width_) {
        x_ = 0;
        y_++;
        out(cursor_ < len_ ? buf_[cursor_] : ' ');
        out('\b');
    }
}

void Editor::put_till_end()
{
    while (cursor_ < len_)
        put_glyph();
}

// Moves the screen cursor back by n cells (the line's cursor is the caller's business).
void Editor::back_cells(unsigned n)
{
    if (n == 0)
        return;
    if (n <= x_) {
        if (n <= 4) {
            for (unsigned i = 0; i < n; i++)
                out('\b');
        } else {
            out(ESC);
            out_format("[%uD", n);
        }
        x_ -= n;
        return;
    }
    unsigned long here = static_cast<unsigned long>(y_) * width_ + x_;
    unsigned long target = here - std::min<unsigned long>(n, here);
    unsigned up = y_ - static_cast<unsigned>(target / width_);
    x_ = static_cast<unsigned>(target % width_);
    y_ -= up;
    out('\r');
    out(ESC);
    out_format("[%uA", up);
    if (x_ > 0) {   // a count of 0 would still move one column
        out(ESC);
        out_format("[%uC", x_);
    }
}

void Editor::move_left(unsigned n)
{
    n = std::min(n, static_cast<unsigned>(cursor_));
    cursor_ -= n;
    back_cells(n);
}

// Draws prompt and line afresh from `rows_up` rows above the cursor's row, clears what is left
// below, and puts the cursor `back` characters before the end.
void Editor::redraw(unsigned rows_up, unsigned back)
{
    if (rows_up > 0) {
        out(ESC);
        out_format("[%uA", rows_up);
    }
    out('\r');
    put_prompt();
    cursor_ = 0;
    put_till_end();
    out(ESC);
    out("[J", 2);
    move_left(back);
}

void Editor::new_screen_line()
{
    put_till_end();
    if (x_ != 0)
        out('\n');
    x_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Editing.

void Editor::insert(char c)
{
    if (len_ >= limit_)
        return;
    if (cursor_ == len_) {
        buf_[len_++] = c;
        put_glyph();
        return;
    }
    memmove(buf_ + cursor_ + 1, buf_ + cursor_, len_ - cursor_);
    buf_[cursor_] = c;
    len_++;
    size_t after = cursor_ + 1;
    put_till_end();
    back_cells(static_cast<unsigned>(len_ - after));
    cursor_ = after;
}

void Editor::delete_at_cursor()
{
    if (cursor_ >= len_)
        return;
    size_t at = cursor_;
    memmove(buf_ + at, buf_ + at + 1, len_ - at - 1);
    len_--;
    put_till_end();
    put_glyph();   // a space over the old last character
    back_cells(static_cast<unsigned>(len_ - at + 1));
    cursor_ = at;
}

void Editor::backspace()
{
    if (cursor_ == 0)
        return;
    move_left(1);
    delete_at_cursor();
}

void Editor::delete_word()
{
    while (cursor_ > 0 && (buf_[cursor_ - 1] == ' ' || buf_[cursor_ - 1] == '\t'))
        backspace();
    while (cursor_ > 0 && buf_[cursor_ - 1] != ' ' && buf_[cursor_ - 1] != '\t')
        backspace();
}

// Enter and Ctrl-C: the cursor goes to the end and a new screen line starts.
int Editor::finish(bool keep)
{
    new_screen_line();
    if (!keep) {
        buf_[0] = '\0';
        return 0;
    }
    remember_line();
    buf_[len_] = '\n';
    buf_[len_ + 1] = '\0';
    return static_cast<int>(len_ + 1);
}

// ---------------------------------------------------------------------------------------------
// History: slots 0 .. count-1 hold earlier lines, the slot at count the line being edited. Moving
// away from a slot stores the line there, so an edit of a recalled line is kept while moving on.

void Editor::store_history_slot()
{
    char *&slot = settings_->history[settings_->history_pos];
    if (len_ == 0 && slot)
        return;
    free(slot);
    slot = strndup(buf_, len_);
}

void Editor::history_step(int direction)
{
    if (!settings_ || (direction < 0 ? settings_->history_pos <= 0
                                     : settings_->history_pos >= settings_->history_count)) {
        bell();
        return;
    }
    store_history_slot();
    settings_->history_pos += direction;
    const char *text = settings_->history[settings_->history_pos];
    size_t n = text ? std::min(strlen(text), limit_) : 0;
    memcpy(buf_, text ? text : "", n);
    len_ = n;
    redraw(y_, 0);
}

void Editor::remember_line()
{
    if (!settings_ || !(flags_ & EDIT_KEEP_HISTORY) || len_ == 0)
        return;
    EditorSettings &s = *settings_;
    free(s.history[s.history_count]);
    s.history[s.history_count] = nullptr;
    if (s.history_count >= HISTORY_LINES) {
        free(s.history[0]);
        memmove(s.history, s.history + 1, (HISTORY_LINES - 1) * sizeof s.history[0]);
        s.history_count = HISTORY_LINES - 1;
        s.history[HISTORY_LINES - 1] = nullptr;
    }
    s.history[s.history_count++] = strndup(buf_, len_);
    s.history_pos = s.history_count;
}

// ---------------------------------------------------------------------------------------------
// Completion.

void Editor::complete()
{
    if (!(flags_ & EDIT_COMPLETION))
        return;
    if (last_was_tab_) {
        if (candidates_.count() > 0)
            list_candidates();
        return;
    }
    CompletionWord w;
    if (!analyse_completion(buf_, cursor_, &w))
        return;
    const char *path = (flags_ & EDIT_CALLER_PATH) && settings_->path ? settings_->path : getenv("PATH");
    find_candidates(w, path, &candidates_);
    last_was_tab_ = true;
    size_t n = candidates_.count();
    if (n == 0) {
        bell();
        return;
    }
    if (n > 1) {
        bell();
        size_t common = candidates_.common_prefix_length();
        if (common > 0)
            replace_word(w, candidates_.at(0), common, false);
        return;
    }
    const char *only = candidates_.at(0);
    size_t only_len = strlen(only);
    replace_word(w, only, only_len, only_len == 0 || only[only_len - 1] != '/');
    last_was_tab_ = false;
}

// Puts text (escaped, and a space after it when asked) in place of the word and its quoting.
void Editor::replace_word(const CompletionWord &w, const char *text, size_t n, bool add_space)
{
    char escaped[2 * EDIT_LINE_MAX + 2];
    size_t elen = escape_for_line(text, n, escaped, sizeof escaped - 1);
    if (elen == static_cast<size_t>(-1))
        return;
    if (add_space)
        escaped[elen++] = ' ';
    size_t tail = len_ - cursor_;
    size_t new_len = w.start + elen + tail;
    if (new_len >= EDIT_LINE_MAX || new_len + 2 > static_cast<size_t>(size_))
        return;
    memmove(buf_ + w.start + elen, buf_ + cursor_, tail);
    memcpy(buf_ + w.start, escaped, elen);
    len_ = new_len;
    unsigned rows_up = y_;
    redraw(rows_up, static_cast<unsigned>(tail));
}

// The second Tab: the candidates in columns, filled top to bottom, then prompt and line again.
void Editor::list_candidates()
{
    size_t keep = len_ - cursor_;
    new_screen_line();
    size_t n = candidates_.count();
    size_t column = candidates_.longest() + 2;
    size_t columns = width_ / column;
    if (columns < 2)
        columns = 1;
    size_t rows = n / columns + (n % columns ? 1 : 0);
    for (size_t row = 0; row < rows; row++) {
        size_t i = row;
        for (size_t c = 1; c < columns && i + rows < n; c++, i += rows) {
            const char *name = candidates_.at(i);
            size_t len = strlen(name);
            out(name, len);
            for (size_t pad = len; pad < column; pad++)
                out(' ');
        }
        out(candidates_.at(i), strlen(candidates_.at(i)));
        out('\n');
    }
    redraw(0, static_cast<unsigned>(keep));
}

// ---------------------------------------------------------------------------------------------
// Keys.

// After ESC: ESC [ or ESC O and a letter, or a digit and ~; a bare ESC and a letter works too.
bool Editor::on_escape()
{
    int c = read_key(false);
    if (c == '[' || c == 'O') {
        c = read_key(false);
        if (c >= '1' && c <= '9') {
            int d = read_key(false);
            if (d < 0) {
                c = d;
            } else if (d != '~') {
                last_was_tab_ = false;
                bell();
                return true;
            }
        }
    }
    switch (c) {
    case KEY_END_OF_INPUT:
        return false;
    case '\t':
        complete();
        return true;
    case 'A':
        history_step(-1);
        break;
    case 'B':
        history_step(+1);
        break;
    case 'C':
        if (cursor_ < len_)
            put_glyph();
        break;
    case 'D':
        move_left(1);
        break;
    case '3':
        delete_at_cursor();
        break;
    case '1': case '7': case 'H':
        move_left(static_cast<unsigned>(cursor_));
        break;
    case '4': case '8': case 'F':
        put_till_end();
        break;
    default:
        bell();
        break;
    }
    last_was_tab_ = false;
    return true;
}

int Editor::run()
{
    for (;;) {
        int c = read_key(true);
        if (c == KEY_END_OF_INPUT)
            return -1;
        if (c == KEY_RESIZED) {
            // The terminal may have re-flowed the line: start from the lower of the two rows the
            // cursor can be on now.
            read_width();
            unsigned now = static_cast<unsigned>((prompt_len_ + cursor_) / width_);
            redraw(std::max(y_, now), static_cast<unsigned>(len_ - cursor_));
            continue;
        }
        if (c == ESC) {
            if (!on_escape())
                return -1;
            continue;
        }
        if (c != '\t')
            last_was_tab_ = false;
        switch (c) {
        case '\n':
        case '\r':
            return finish(true);
        case 3:   // Ctrl-C
            return finish(false);
        case 4:   // Ctrl-D
            if (len_ == 0) {
                errno = 0;
                return -1;
            }
            delete_at_cursor();
            break;
        case 8:
        case 0x7F:
            backspace();
            break;
        case '\t':
            complete();
            break;
        case 14:   // Ctrl-N
            history_step(+1);
            break;
        case 16:   // Ctrl-P
            history_step(-1);
            break;
        case 23:   // Ctrl-W
            delete_word();
            break;
        default:
            if (c >= 0x20 && c != CSI_8BIT)
                insert(static_cast<char>(c));
            break;
        }
    }
}

}  // namespace

int read_line(const char *prompt, char *buffer, int size, EditorSettings *settings)
{
    if (size < 3)
        return -1;
    Editor editor(prompt, buffer, size, settings);
    if (!editor.enter_raw_mode())
        return read_plain_line(prompt, buffer, size, settings);
    int n = editor.run();
    if (n < 0)
        buffer[0] = '\0';
    return n;
}

}  // namespace shell
