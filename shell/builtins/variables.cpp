// Builtins of variables and parameters: export, readonly, unset, set, shift, getopts and read.
#include "shell/builtins.h"

#include "shell/core.h"
#include "shell/exec.h"
#include "shell/vars.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

// Serves export and readonly, told apart by the first letter of the name. With -p, or without
// operands, it lists the variables that have the flag and ignores any names given.
int export_builtin(int, char **argv)
{
    unsigned flag = argv[0][0] == 'r' ? VAR_READONLY : VAR_EXPORT;
    bool list = false;
    while (int c = parse_builtin_option("p"))
        list = list || c == 'p';
    char **args = builtin_remaining_args();
    if (list || !*args) {
        show_variables(argv[0], flag, 0);
        return 0;
    }
    for (; *args; args++) {
        const char *eq = strchr(*args, '=');
        if (eq) {
            std::string name(*args, static_cast<size_t>(eq - *args));
            set_variable(name.c_str(), eq + 1, flag);
        } else if (Var *v = find_variable(*args)) {
            // An existing variable keeps its value and its other flags; only the new flag is
            // added.
            v->flags |= flag;
        } else {
            set_variable(*args, nullptr, flag);
        }
    }
    return 0;
}

int unset_builtin(int, char **)
{
    int mode = 0;
    while (int c = parse_builtin_option("vf"))
        mode = c;
    int status = 0;
    for (char **a = builtin_remaining_args(); *a; a++) {
        // With -f only functions are removed, and the status stays 0.
        if (mode == 'f') {
            hash_remove_function(*a);
            continue;
        }
        int r = unset_variable(*a);
        if (r == 1)
            status = 1;
        else if (r == 2 && mode == 0)
            hash_remove_function(*a);
    }
    return status;
}

int set_builtin(int argc, char **argv)
{
    if (argc == 1) {
        show_variables("", 0, VAR_UNSET);
        return 0;
    }
    hold_interrupts();
    // apply_options reads its words through this shared cursor and leaves it at the first word it
    // did not use.
    arg_cursor = argv + 1;
    try {
        apply_options(false);
    } catch (...) {
        // Options before the faulty one may already be in force, so their effects are brought up
        // to date before the error goes on. The interrupt hold must be released on this path too.
        options_changed();
        release_interrupts();
        throw;
    }
    options_changed();
    // Without words left, as after "set -e", the positional parameters stay as they are.
    if (*arg_cursor)
        set_positional(arg_cursor);
    release_interrupts();
    return 0;
}

int shift_builtin(int argc, char **argv)
{
    int n = argc > 1 ? builtin_number(argv[1]) : 1;
    // A shift by exactly the count is allowed and leaves no parameters.
    if (n > positional.count)
        raise_error("can't shift that many");
    hold_interrupts();
    for (int i = 0; i < n; i++)
        if (positional.heap)
            free(positional.params[i]);
    positional.count -= n;
    // The one extra pointer is the null that ends the list. For a, b, c and a shift of 2, count
    // becomes 1 and c and the null move to the front. The array itself stays in place.
    memmove(positional.params, positional.params + n,
            sizeof(char *) * (static_cast<size_t>(positional.count) + 1));
    // The words have moved, so a getopts scan in progress would point at the wrong one; it starts
    // over.
    positional.optind = 1;
    positional.optoff = -1;
    release_interrupts();
    return 0;
}

namespace {

void write_stderr(const std::string &s)
{
    fflush(stdout);
    write_all(2, s.data(), s.size());
}

}  // namespace

// Each call delivers one option and returns 0, or 1 at the end of the options. Between calls,
// optind holds the 1-based number of the next word and optoff the place within the word before it,
// or -1. For "-ab" the first call gives a and leaves optind 2 and optoff 2, and the second resumes
// at b.
int getopts_builtin(int argc, char **argv)
{
    if (argc < 3)
        raise_error("usage: getopts optstring var [arg]");
    const char *optstr = argv[1];
    const char *var = argv[2];
    char **words = argc > 3 ? argv + 3 : positional.params;
    int nwords = argc > 3 ? argc - 3 : positional.count;
    // A position outside the list, as after a switch to a shorter one, starts the scan again.
    if (positional.optind > nwords + 1 || positional.optind < 1) {
        positional.optind = 1;
        positional.optoff = -1;
    }
    int ind = positional.optind;
    int off = positional.optoff;
    char **next = words + ind - 1;
    char *p = nullptr;
    char c = '?';
    int done = 0;
    char one[2] = {0, 0};
    // Resumes inside a group of letters. The length is checked because the word may have changed
    // since the last call, and the offset must not lie beyond its end.
    if (ind > 1 && off >= 0 && strlen(next[-1]) >= static_cast<size_t>(off))
        p = next[-1] + off;
    if (!p || !*p) {
        p = *next;
        // The options end at the end of the list, at a word without a dash or at a lone "-".
        // `next` has not moved, so OPTIND names that word.
        if (!p || *p != '-' || *++p == '\0') {
            p = nullptr;
            done = 1;
            unset_variable("OPTARG");
            goto out;
        }
        next++;
        // A "--" also ends the options, but `next` is already past it, so OPTIND names the word
        // after it.
        if (p[0] == '-' && p[1] == '\0') {
            p = nullptr;
            done = 1;
            unset_variable("OPTARG");
            goto out;
        }
    }
    c = *p++;
    {
        const char *q = optstr;
        for (; *q != c; ) {
            if (*q == '\0') {
                // A leading colon in the option string asks for silence: the bad letter goes to
                // OPTARG and no message is written. The variable gets '?' in both cases.
                if (optstr[0] == ':') {
                    one[0] = c;
                    set_variable("OPTARG", one, 0);
                } else {
                    write_stderr(std::string("Illegal option -") + c + "\n");
                    unset_variable("OPTARG");
                }
                c = '?';
                goto out;
            }
            // Steps to the next letter, passing over a colon that only marks the one before it as
            // taking an argument.
            if (*++q == ':')
                q++;
        }
        if (q[1] == ':') {
            // The argument is the rest of the word, as in "-ofile", or else the whole next word,
            // as in "-o file". If there is neither, the variable gets ':' in silent mode and '?'
            // otherwise.
            if (*p == '\0' && (p = *next) == nullptr) {
                if (optstr[0] == ':') {
                    one[0] = c;
                    set_variable("OPTARG", one, 0);
                    c = ':';
                } else {
                    write_stderr(std::string("No arg for -") + c + " option\n");
                    unset_variable("OPTARG");
                    c = '?';
                }
                goto out;
            }
            // The argument was a word of its own, so the scan must continue after it.
            if (p == *next)
                next++;
            set_variable("OPTARG", p, 0);
            // The argument used up its word; a null p is stored as offset -1, and the next call
            // begins with a fresh word.
            p = nullptr;
        } else {
            set_variable("OPTARG", "", 0);
        }
    }
out:
    ind = static_cast<int>(next - words) + 1;
    char number[16];
    snprintf(number, sizeof number, "%d", ind);
    one[0] = c;
    try {
        set_variable("OPTIND", number, VAR_NO_HOOK);
        set_variable(var, one, 0);
    } catch (...) {
        // If a variable can't be set, the scan is reset before the error goes on, so no
        // half-updated position is left behind.
        positional.optind = 1;
        positional.optoff = -1;
        flush_all();
        throw;
    }
    // A non-null p lies in the word just before `next`, which is why the offset is measured from
    // there.
    positional.optoff = p ? static_cast<int>(p - next[-1]) : -1;
    positional.optind = ind;
    return done;
}

namespace {

// Standard input for read, a byte at a time up to the end of the line. From a pipe or terminal each
// byte is its own read call, so that nothing past the line is taken from whoever reads next. From
// a regular file it comes in blocks, and the file offset is set back to just after the line when
// the reading ends: the only way to read a /proc/sys value whole, as those files give nothing to a
// read that does not start at their beginning.
class line_input {
public:
    line_input()
    {
        struct stat st;
        blocks_ = fstat(0, &st) == 0 && S_ISREG(st.st_mode);
    }
    // Gives back what was read past the line. If a block of 512 bytes holds a line of 20, the
    // offset moves back by 492. As a destructor it also runs when read_builtin is left by an
    // exception.
    ~line_input()
    {
        if (pos_ < length_)
            lseek(0, -static_cast<off_t>(length_ - pos_), SEEK_CUR);
    }
    // A copy would move the file offset back a second time.
    line_input(const line_input &) = delete;
    line_input &operator=(const line_input &) = delete;
    // 1 with the next byte, or read's own 0 (end) or -1 (errno set).
    ssize_t next(char &ch)
    {
        if (pos_ == length_) {
            // A failed read leaves the buffer empty, so the caller can simply call again after an
            // interrupted one.
            ssize_t n = read(0, buffer_, blocks_ ? sizeof buffer_ : 1);
            if (n <= 0)
                return n;
            length_ = static_cast<size_t>(n);
            pos_ = 0;
        }
        ch = buffer_[pos_++];
        return 1;
    }
private:
    char buffer_[512];
    size_t length_ = 0, pos_ = 0;
    bool blocks_ = false;
};

}  // namespace

int read_builtin(int, char **)
{
    bool raw = false;
    const char *prompt = nullptr;
    while (int c = parse_builtin_option("p:r")) {
        if (c == 'p')
            prompt = builtin_option_arg;
        else
            raw = true;
    }
    char **names = builtin_remaining_args();
    if (!*names)
        raise_error("arg count");
    // The prompt appears only when standard input is a terminal, so a script reading a file or
    // pipe stays quiet.
    if (prompt && isatty(0))
        err_text(prompt);
    const char *ifs = lookup_variable_for_builtin("IFS");
    if (!ifs)
        ifs = " \t\n";
    // strchr also finds the terminating null, so that byte has to be ruled out first. An empty IFS
    // therefore has no separators, and the line is not split.
    auto is_sep = [ifs](char ch) { return ch != '\0' && strchr(ifs, ch) != nullptr; };
    std::string field;
    int status = 0;
    bool backslash = false;
    bool start = true;
    line_input input;
    for (;;) {
        char ch;
        ssize_t n = input.next(ch);
        // A signal broke off the read. check_interrupts gets its chance to act, and if it returns
        // the read is tried again without losing the text gathered.
        if (n < 0 && errno == EINTR) {
            check_interrupts();
            continue;
        }
        // The end of the input or an error gives status 1, but the text of an unfinished last line
        // is still assigned below.
        if (n <= 0) {
            status = 1;
            break;
        }
        if (ch == '\0')
            continue;
        // The byte after a backslash is taken literally, so an escaped separator does not split.
        // An escaped newline is dropped and the reading goes on with the next line.
        if (backslash) {
            backslash = false;
            start = false;
            if (ch != '\n')
                field += ch;
            continue;
        }
        if (!raw && ch == '\\') {
            backslash = true;
            continue;
        }
        if (ch == '\n')
            break;
        // Skips separators before a field when IFS starts with a space, so a run of blanks counts
        // as one break.
        if (start && ifs[0] == ' ' && is_sep(ch))
            continue;
        start = false;
        // Splits only while another name follows; the last name takes the rest with its
        // separators. With the default IFS, "a b c" read into x and y gives x "a" and y "b c".
        if (names[1] && is_sep(ch)) {
            set_variable(*names, field.c_str(), 0);
            names++;
            field.clear();
            start = true;
            continue;
        }
        field += ch;
    }
    while (!field.empty() && is_sep(field.back()))
        field.pop_back();
    set_variable(*names, field.c_str(), 0);
    // Names left over when the line had too few fields are set to empty, so they don't keep old
    // values.
    while (*++names)
        set_variable(*names, "", 0);
    return status;
}

}  // namespace shell
