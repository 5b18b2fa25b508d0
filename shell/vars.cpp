// Shell variables (table, flags, change hooks), positional parameters, options and the option
// parser of the builtins.
#include "shell/shell.h"

#include "runtime/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace shell {

// ---------------------------------------------------------------------------------------------
// Options.

unsigned char option_values[OPTION_COUNT];

// Expanded from the same list as the Option enum, so an Option value indexes its own row here and
// its own slot in option_values.
const OptionInfo option_table[OPTION_COUNT] = {
#define OPTION(id, letter, name) {letter, name},
#include "shell/options.def"
#undef OPTION
};

// Shared between apply_options and its caller: set it to a null-terminated word list first, and
// afterwards it points at the first word not consumed.
char **arg_cursor;

void print_option_settings()
{
    out_text("Current option settings\n");
    for (int i = 0; i < OPTION_COUNT; i++)
        out_format("%-16s%s\n", option_table[i].name, option_values[i] == 1 ? "on" : "off");
}

// A null name, which is what "-o" as the last word yields, lists the settings and changes nothing.
// An unknown name raises an error.
static void set_option_by_name(const char *name, int value)
{
    if (!name) {
        print_option_settings();
        return;
    }
    for (int i = 0; i < OPTION_COUNT; i++) {
        if (strcmp(name, option_table[i].name) == 0) {
            option_values[i] = static_cast<unsigned char>(value);
            return;
        }
    }
    raise_error("illegal option -o %s", name);
}

static void set_option_by_letter(int letter, int value)
{
    for (int i = 0; i < OPTION_COUNT; i++) {
        // Options known only by name have letter 0 and are skipped.
        if (option_table[i].letter && option_table[i].letter == letter) {
            option_values[i] = static_cast<unsigned char>(value);
            return;
        }
    }
    raise_error("illegal option -%c", letter);
}

// Consumes words starting with - or + from arg_cursor, setting options to 1 or 0, and stops at the
// first other word. With command_line set, the letters c and l and the word --login are also
// accepted; otherwise c and l are looked up like other letters.
int apply_options(bool command_line)
{
    int command_seen = 0;
    char *p;
    while ((p = *arg_cursor) != nullptr) {
        int value;
        // An empty word gives sign 0 and leaves p past its end, but the loop then breaks before p
        // is read.
        char sign = *p++;
        if (sign == '-') {
            value = 1;
            // The first dash is already consumed, so --login compares as "-login".
            if (command_line && strcmp(p, "-login") == 0) {
                state.login = true;
                arg_cursor++;
                continue;
            }
            // Both "-" and "--" end the options and are consumed. Outside the command line, "-"
            // also turns off xtrace and verbose, and "--" with nothing after it clears the
            // positional parameters.
            if (p[0] == '\0' || (p[0] == '-' && p[1] == '\0')) {
                arg_cursor++;
                if (!command_line) {
                    if (p[0] == '\0') {
                        option_values[OPT_XTRACE] = 0;
                        option_values[OPT_VERBOSE] = 0;
                    } else if (*arg_cursor == nullptr) {
                        // arg_cursor is at the terminating null here, so this installs an empty
                        // list.
                        set_positional(arg_cursor);
                    }
                }
                break;
            }
        } else if (sign == '+') {
            value = 0;
        } else {
            break;
        }
        // Advance before reading the letters, so that an o among them takes its name from the
        // following word.
        arg_cursor++;
        for (int c; (c = *p++) != '\0';) {
            if (c == 'c' && command_line) {
                command_seen = 1;
            } else if (c == 'l' && command_line) {
                state.login = true;
            } else if (c == 'o') {
                set_option_by_name(*arg_cursor, value);
                // Stepping past the terminating null would make the outer loop read beyond the
                // list.
                if (*arg_cursor)
                    arg_cursor++;
            } else {
                set_option_by_letter(c, value);
            }
        }
    }
    return command_seen;
}

// Brings the rest of the shell into line with option_values; setting an option only stores the
// value, so call this after a change.
void options_changed()
{
    // Stays true once set, so turning interactive off and on again does not repeat the banner.
    static bool was_interactive = false;
    if (option_on(OPT_INTERACTIVE) && !was_interactive && state.level == 0) {
        out_format("\n\n%s built-in shell (ash)\nEnter 'help' for a list of built-in commands.\n\n",
                   version_banner);
        fflush(stdout);
    }
    was_interactive = was_interactive || option_on(OPT_INTERACTIVE);
    option_values[OPT_VI] = 0;   // there is no vi editing mode
    recompute_interactive_signals();
    set_job_control(option_on(OPT_MONITOR));
}

// ---------------------------------------------------------------------------------------------
// Builtin option parser.

static char **builtin_cursor;
// Next letter inside a group such as "-ab"; null or at the end means the next call starts a new
// word.
static char *builtin_letter_ptr;
char *builtin_option_arg;

char **builtin_remaining_args()
{
    return builtin_cursor;
}

// Must run before the first parse_builtin_option call for a command; argv + 1 skips the command
// name.
void reset_builtin_options(char **argv)
{
    builtin_cursor = argv + 1;
    builtin_letter_ptr = nullptr;
    builtin_option_arg = nullptr;
}

// Returns the next option letter, or 0 at the end; a letter followed by ':' in letters takes an
// argument. With "a:b" and the word "-bafoo", the first call returns b, the second returns a with
// builtin_option_arg at "foo".
int parse_builtin_option(const char *letters)
{
    char *p = builtin_letter_ptr;
    if (!p || *p == '\0') {
        p = *builtin_cursor;
        // The cursor has not moved yet, so an ordinary word or a lone "-" remains as the first
        // operand.
        if (!p || *p != '-' || *++p == '\0')
            return 0;
        // From here the word is consumed, including "--", which ends the options without becoming
        // an operand.
        builtin_cursor++;
        if (p[0] == '-' && p[1] == '\0')
            return 0;
    }
    int c = static_cast<unsigned char>(*p++);
    const char *q = letters;
    while (static_cast<unsigned char>(*q) != c) {
        if (*q == '\0')
            raise_error("illegal option -%c", c);
        // Skip the colon along with its letter, so it is not matched as an option itself.
        if (*++q == ':')
            q++;
    }
    if (q[1] == ':') {
        // Nothing is left in this word, so the whole next word is the argument, even if it starts
        // with a dash.
        if (*p == '\0') {
            if (!*builtin_cursor)
                raise_error("no arg for -%c option", c);
            p = *builtin_cursor++;
        }
        builtin_option_arg = p;
        // The argument used up the rest of the word, so the next call must start on a new one.
        p = nullptr;
    }
    builtin_letter_ptr = p;
    return c;
}

// ---------------------------------------------------------------------------------------------
// Positional parameters.

Positional positional = {0, 1, -1, false, nullptr};

// Frees the strings and the array only when heap says they were allocated here; borrowed
// parameters are merely dropped. The getopts position is left alone.
void free_positional()
{
    if (positional.heap) {
        for (char **ap = positional.params; ap && *ap; ap++)
            free(*ap);
        free(positional.params);
    }
    positional.params = nullptr;
    positional.count = 0;
    positional.heap = false;
}

// Copies the whole list before freeing the old one, so argv may point into the current parameters,
// as a shifted list would.
void set_positional(char **argv)
{
    int n = 0;
    while (argv[n])
        n++;
    auto **copy = static_cast<char **>(sh_malloc(sizeof(char *) * (static_cast<size_t>(n) + 1)));
    for (int i = 0; i < n; i++)
        copy[i] = sh_strdup(argv[i]);
    copy[n] = nullptr;
    // The swap is done with interrupts held, so that none is acted on while the old list is freed
    // and the new one is not yet in place.
    hold_interrupts();
    free_positional();
    positional.params = copy;
    positional.count = n;
    positional.heap = true;
    // New parameters make getopts start over at the first one.
    positional.optind = 1;
    positional.optoff = -1;
    release_interrupts();
}

// ---------------------------------------------------------------------------------------------
// Variables: 39 buckets, (first byte * 16 + sum of the name's bytes) % 39.

namespace {

constexpr int VAR_BUCKETS = 39;
Var *buckets[VAR_BUCKETS];
bool mail_changed = false;

size_t name_length(const char *text)
{
    const char *e = strchr(text, '=');
    return e ? static_cast<size_t>(e - text) : strlen(text);
}

// Hashing stops at '=', so "PS1" and "PS1=$ " land in the same bucket: 80 * 16 + (80 + 83 + 49) =
// 1492, and 1492 % 39 = 10.
Var **bucket_of(const char *name)
{
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    unsigned h = static_cast<unsigned>(*p) << 4;
    while (*p && *p != '=')
        h += *p++;
    return &buckets[h % VAR_BUCKETS];
}

// Either side may be a bare name or name=value: "PATH" matches "PATH=/bin" but not "PAT", where
// one side ends early.
bool same_name(const char *a, const char *b)
{
    while (*a == *b && *a && *a != '=') {
        a++;
        b++;
    }
    return (*a == '\0' || *a == '=') && (*b == '\0' || *b == '=');
}

// Returns the link rather than the entry: it points at the match, or is the null link at the
// chain's end. Callers insert or unlink by writing through it.
Var **var_slot(const char *name)
{
    Var **pp = bucket_of(name);
    while (*pp && !same_name((*pp)->text, name))
        pp = &(*pp)->next;
    return pp;
}

void mail_hook(const char *)
{
    mail_changed = true;
}

// Runs before the new text is stored, so PATH still has its old value during the call; value is
// null when PATH is being unset.
void path_hook(const char *value)
{
    forget_hashed_commands(value);
}

// While the environment is imported, a value that is not a number leaves getopts at its start
// instead of stopping the shell before it runs anything.
bool importing_environment = false;

// Moves getopts to the given index. Only plain digits count as a number, so an empty value or a
// sign is refused; unsetting OPTIND changes nothing.
void optind_hook(const char *value)
{
    if (!value)
        return;
    const char *p = value;
    long n = 0;
    bool number = *p != '\0';
    for (; *p && number; p++) {
        // The limit is tested before multiplying, so n reaches at most 100000000 * 10 + 9, which
        // fits an int.
        if (*p < '0' || *p > '9' || n > 100000000)
            number = false;
        else
            n = n * 10 + (*p - '0');
    }
    if (!number) {
        if (importing_environment)
            return;
        raise_error("Illegal number: %s", value);
    }
    positional.optind = static_cast<int>(n);
    positional.optoff = -1;
}

// These entries live in a static array and start with literal text, so neither may be passed to
// free.
constexpr unsigned BUILTIN_FLAGS = VAR_FIXED | VAR_TEXT_FIXED;
Var builtin_vars[] = {
    {nullptr, BUILTIN_FLAGS, "IFS= \t\n", nullptr},
    {nullptr, BUILTIN_FLAGS | VAR_UNSET, "MAIL", mail_hook},
    {nullptr, BUILTIN_FLAGS | VAR_UNSET, "MAILPATH", mail_hook},
    {nullptr, BUILTIN_FLAGS, "PATH=/sbin:/usr/sbin:/bin:/usr/bin", path_hook},
    {nullptr, BUILTIN_FLAGS, "PS1=$ ", nullptr},
    {nullptr, BUILTIN_FLAGS, "PS2=> ", nullptr},
    {nullptr, BUILTIN_FLAGS, "PS4=+ ", nullptr},
    {nullptr, BUILTIN_FLAGS, "OPTIND=1", optind_hook},
};
// Tied to the array order, as is index 4 for PS1 in init_variables.
Var *const ifs_var = &builtin_vars[0];

}  // namespace

// Runs of quotes go in double quotes and everything else in single quotes: it's becomes
// 'it'"'"'s', and an empty text becomes ''.
std::string single_quoted_text(const char *s)
{
    std::string out;
    if (!*s)
        return "''";
    while (*s) {
        if (*s == '\'') {
            out += '"';
            while (*s == '\'')
                out += *s++;
            out += '"';
        } else {
            out += '\'';
            while (*s && *s != '\'')
                out += *s++;
            out += '\'';
        }
    }
    return out;
}

// Reading clears the flag, so each change is reported once.
bool mail_paths_changed()
{
    bool c = mail_changed;
    mail_changed = false;
    return c;
}

// Links the built-in entries first, so that imported values replace their defaults and run their
// hooks. Imported strings are used in place, not copied, so environ_list's strings must outlive
// the variables.
void init_variables(char **environ_list)
{
    if (geteuid() == 0)
        builtin_vars[4].text = "PS1=# ";
    for (Var &v : builtin_vars) {
        Var **pp = bucket_of(v.text);
        v.next = *pp;
        *pp = &v;
    }
    importing_environment = true;
    for (char **e = environ_list; e && *e; e++)
        if (strchr(*e, '='))
            set_variable_text(*e, VAR_EXPORT | VAR_TEXT_FIXED);
    importing_environment = false;
    char ppid[16];
    // PPID is set after the import, so an inherited value is overwritten.
    snprintf(ppid, sizeof ppid, "%u", static_cast<unsigned>(getppid()));
    set_variable("PPID", ppid, 0);
}

// Unlike lookup_variable, this also returns entries marked unset; null means there is no entry.
Var *find_variable(const char *name)
{
    return *var_slot(name);
}

// The result points into the variable's own text and is valid only until that variable is changed
// or removed.
const char *lookup_variable(const char *name)
{
    Var *v = *var_slot(name);
    if (!v || (v->flags & VAR_UNSET))
        return nullptr;
    const char *eq = strchr(v->text, '=');
    return eq ? eq + 1 : "";
}

const char *ifs_value()
{
    if (ifs_var->flags & VAR_UNSET)
        return " \t\n";
    // Skips the four characters of "IFS=".
    return ifs_var->text + 4;
}

// Builds a fresh name=value text and hands it to set_variable_text. A null value stores the bare
// name marked VAR_UNSET, while an empty string is a set but empty value.
void set_variable(const char *name, const char *value, unsigned flags)
{
    const char *e = name_end(name);
    // The name must be non-empty and end at the string's end or at '='; anything after the '=' is
    // ignored.
    if (e == name || (*e != '\0' && *e != '='))
        raise_error("%.*s: bad variable name", static_cast<int>(name_length(name)), name);
    size_t n = static_cast<size_t>(e - name);
    size_t vlen = value ? strlen(value) : 0;
    // Room for '=' and the terminator: "A" with "bc" needs 1 + 2 + 2 = 5 bytes, a bare name only
    // one extra.
    char *text = static_cast<char *>(sh_malloc(n + (value ? vlen + 2 : 1)));
    memcpy(text, name, n);
    if (value) {
        text[n] = '=';
        memcpy(text + n + 1, value, vlen + 1);
    } else {
        text[n] = '\0';
        flags |= VAR_UNSET;
    }
    set_variable_text(text, flags | VAR_TEXT_OWNED);
}

// Stores name=value text or a bare name. VAR_TEXT_OWNED hands over a heap text, which is freed
// here if it is not kept; VAR_TEXT_FIXED and VAR_TEXT_ARENA texts are used as they are, and other
// texts are copied.
Var *set_variable_text(const char *text, unsigned flags)
{
    if (option_on(OPT_ALLEXPORT))
        flags |= VAR_EXPORT;
    Var **pp = var_slot(text);
    Var *v = *pp;
    if (v) {
        if (v->flags & VAR_READONLY) {
            // The name is copied before the text is given up.
            std::string name(text, name_length(text));
            if (flags & VAR_TEXT_OWNED)
                free(const_cast<char *>(text));
            raise_error("%s: is read only", name.c_str());
        }
        if (flags & VAR_NO_SET) {
            if (flags & VAR_TEXT_OWNED)   // only a check: the handed-over text is not kept
                free(const_cast<char *>(text));
            return v;
        }
        // The hook runs before the entry changes, so a value it rejects by throwing leaves the old
        // one in place.
        if (v->hook && !(flags & VAR_NO_HOOK)) {
            const char *eq = strchr(text, '=');
            try {
                v->hook(eq ? eq + 1 : nullptr);
            } catch (...) {
                if (flags & VAR_TEXT_OWNED)
                    free(const_cast<char *>(text));
                throw;
            }
        }
        if (!(v->flags & (VAR_TEXT_FIXED | VAR_TEXT_ARENA)))
            free(const_cast<char *>(v->text));
        // Attributes such as export and fixed survive an assignment. The bits describing the old
        // text, and its unset state, must not, or the new text would be treated wrongly.
        flags |= v->flags & ~(VAR_TEXT_FIXED | VAR_TEXT_ARENA | VAR_TEXT_OWNED | VAR_UNSET);
    } else {
        if (flags & VAR_NO_SET) {
            if (flags & VAR_TEXT_OWNED)
                free(const_cast<char *>(text));
            return nullptr;
        }
        v = static_cast<Var *>(sh_malloc(sizeof(Var)));
        v->next = *pp;
        v->hook = nullptr;
        *pp = v;
    }
    hold_interrupts();
    if (!(flags & (VAR_TEXT_FIXED | VAR_TEXT_ARENA | VAR_TEXT_OWNED)))
        text = sh_strdup(text);
    v->text = text;
    // The ownership bit is dropped once the text is stored: lacking the fixed and arena bits is
    // what marks it as heap memory to free later.
    v->flags = flags & ~(VAR_NO_HOOK | VAR_NO_SET | VAR_TEXT_OWNED);
    release_interrupts();
    return v;
}

// Returns 1 instead of letting an EXC_ERROR exception escape, for example on a read-only variable;
// other exceptions pass through.
int set_variable_safely(const char *name, const char *value, unsigned flags)
{
    int saved_hold = state.hold_count;
    const char *saved_name = state.command_name;
    try {
        set_variable(name, value, flags);
    } catch (const ShellException &e) {
        if (e.code != EXC_ERROR)
            throw;
        // The throw may have skipped a matching release or changed the command name, so both go
        // back to their values at entry.
        state.hold_count = saved_hold;
        state.command_name = saved_name;
        return 1;
    }
    return 0;
}

// Returns 0 when the variable is unset or already was, 1 when it is read only and 2 when there is
// no entry.
int unset_variable(const char *name)
{
    Var **pp = var_slot(name);
    Var *v = *pp;
    if (!v)
        return 2;
    if (v->flags & VAR_READONLY)
        return 1;
    if (v->flags & VAR_UNSET)
        return 0;
    // A fixed entry cannot be freed, so it stays in the table as a bare name marked unset, and its
    // hook is told. Export is cleared separately because the assignment carries it over.
    if (v->flags & VAR_FIXED) {
        set_variable(name, nullptr, 0);
        v->flags &= ~VAR_EXPORT;
    } else {
        hold_interrupts();
        *pp = v->next;
        if (!(v->flags & (VAR_TEXT_FIXED | VAR_TEXT_ARENA)))
            free(const_cast<char *>(v->text));
        free(v);
        release_interrupts();
    }
    return 0;
}

// Selects entries with all bits of on and none of off: with VAR_EXPORT and VAR_UNSET the mask is
// 0x21, so an exported but unset entry gives 0x21, not 0x01, and is left out. The array is arena
// memory, and its strings still belong to the variables.
char **list_variables(unsigned on, unsigned off, char ***end)
{
    unsigned mask = on | off;
    size_t n = 0;
    for (Var *b : buckets)
        for (Var *v = b; v; v = v->next)
            if ((v->flags & mask) == on)
                n++;
    // One extra slot for the terminating null, which is also where end points.
    auto **list = static_cast<char **>(arena_alloc(sizeof(char *) * (n + 1)));
    char **p = list;
    for (Var *b : buckets)
        for (Var *v = b; v; v = v->next)
            if ((v->flags & mask) == on)
                *p++ = const_cast<char *>(v->text);
    *p = nullptr;
    if (end)
        *end = p;
    return list;
}

void show_variables(const char *prefix, unsigned on, unsigned off)
{
    char **end;
    char **list = list_variables(on, off, &end);
    // Compares names only. Including '=' would put "A1=" before "A=", since digits sort below it;
    // here the shorter name comes first.
    std::sort(list, end, [](const char *a, const char *b) {
        size_t la = name_length(a), lb = name_length(b);
        int r = memcmp(a, b, std::min(la, lb));
        return r < 0 || (r == 0 && la < lb);
    });
    for (char **p = list; p < end; p++) {
        const char *eq = strchr(*p, '=');
        std::string value = eq ? single_quoted_text(eq + 1) : "";
        // The printed name includes its '=', so a bare name shows without one.
        int name_len = static_cast<int>(eq ? eq - *p + 1 : static_cast<long>(strlen(*p)));
        out_format("%s%s%.*s%s\n", prefix, *prefix ? " " : "", name_len, *p, value.c_str());
    }
}

// An assignment given to the running builtin wins over the table. found is tested rather than v,
// so a null value from there is still returned as the answer.
const char *lookup_variable_for_builtin(const char *name)
{
    bool found = false;
    const char *v = builtin_assignment_value(name, &found);
    if (found)
        return v;
    return lookup_variable(name);
}

}  // namespace shell
