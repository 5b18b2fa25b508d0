// Word expansion: tildes, parameters, command substitution, arithmetic, field splitting,
// pathname expansion and quote removal, from the encoded word text of the parser.
#include "shell/shell.h"

#include "runtime/user_db.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

// Turns one encoded word into finished strings. expand_word resets the shared state ex and lets
// expand_text write into a single growing arena string, while parameters, command substitutions
// and arithmetic append to it and record regions for what may be split. For a full expansion
// split_fields then cuts the string at those regions, and expand_pathnames matches each field
// against the file system and removes the marks. Places in the output are kept as offsets, because
// the string can move as it grows. Command substitutions are taken from ex.substs in text order,
// so skipped words must consume theirs too.
void StringListBuilder::add(char *text)
{
    auto *cell = static_cast<StringList *>(arena_alloc(sizeof(StringList)));
    cell->next = nullptr;
    cell->text = text;
    *tail = cell;
    tail = &cell->next;
}

namespace {

// Stretches of the output that came from unquoted expansions and may be split.
struct Region {
    Region *next;
    // Start and end are offsets from the start of the string, with end exclusive.
    size_t start;
    size_t end;
    // Split at NUL bytes alone, not at IFS: the separators put between the parameters of a quoted
    // "$@".
    bool null_only;
};

// The first region is embedded, so a word with a single expansion needs no allocation; further
// ones are chained behind it.
struct Expansion {
    char *out = nullptr;            // end of the string under construction
    NodeList *substs = nullptr;     // next command substitution of the word
    Region first{};
    Region *last = nullptr;         // none recorded while null
    int depth = 0;
};
Expansion ex;

constexpr int MAX_EXPANSION_DEPTH = 1000;

size_t out_offset()
{
    return static_cast<size_t>(ex.out - arena_string_start());
}
// The pointer is good until the next output, which may move the string.
char *at(size_t offset)
{
    return arena_string_start() + offset;
}
void put(int c)
{
    ex.out = arena_put_char(ex.out, c);
}

// Regions have to be added in ascending order of start, since cutting and splitting walk them
// front to back. An empty region is recorded too: for "$@" with one empty parameter it is what
// keeps the empty field.
void record_region(size_t start, size_t end, bool null_only)
{
    Region *r;
    if (!ex.last) {
        r = &ex.first;
    } else {
        hold_interrupts();
        r = static_cast<Region *>(sh_malloc(sizeof(Region)));
        ex.last->next = r;
        release_interrupts();
    }
    *r = Region{nullptr, start, end, null_only};
    ex.last = r;
}

// The embedded first region is not freed. Clearing ex.last is what marks the list as empty,
// whatever ex.first still holds.
void free_regions()
{
    hold_interrupts();
    Region *r = ex.first.next;
    while (r) {
        Region *n = r->next;
        free(r);
        r = n;
    }
    ex.first.next = nullptr;
    ex.last = nullptr;
    release_interrupts();
}

// Drops what the regions hold from `offset` on (the output is cut back there).
void remove_regions_from(size_t offset)
{
    if (!ex.last)
        return;
    // Starts ascend, so when the first region lies at or behind the cut the others do too.
    if (ex.first.start >= offset) {
        free_regions();
        return;
    }
    if (ex.first.end > offset)
        ex.first.end = offset;
    Region *keep = &ex.first;
    Region *r = ex.first.next;
    // With regions [0,3) and [5,9), a cut at 6 shortens the second to [5,6), and a cut at 4 drops
    // it.
    while (r && r->start < offset) {
        if (r->end > offset)
            r->end = offset;
        keep = r;
        r = r->next;
    }
    keep->next = nullptr;
    ex.last = keep;
    hold_interrupts();
    while (r) {
        Region *n = r->next;
        free(r);
        r = n;
    }
    release_interrupts();
}

// Marks are kept just when a later step, such as splitting, pathname expansion or pattern
// matching, still has to tell quoted bytes from active ones.
bool retain_escapes(int flags)
{
    return flags & (EXPAND_FULL | EXPAND_PATTERN);
}

// Bytes that need a MARK_ESCAPE when a value is copied in base or double-quote mode.
bool value_needs_escape(unsigned char c, bool quoted)
{
    // Data bytes in this range could be taken for marks by the later steps.
    if (c >= 0x81 && c <= 0x88)
        return true;
    if (c == '\\')
        return true;
    // Quoted pattern characters are escaped so that they match themselves; an unquoted value keeps
    // its '*' active. The NUL test is needed because strchr also finds the terminator.
    if (quoted)
        return strchr("!*-/:=?[]~", c) != nullptr && c != '\0';
    return false;
}

// Copies a value into the output: NULs dropped, escapes added when they are retained.
void copy_value(const char *s, size_t n, bool quoted, int flags)
{
    bool esc = retain_escapes(flags);
    // Room for the worst case, an escape before each byte, is made once, so the loop can store
    // without checks. A quoted value "a*" takes three bytes when escapes are kept: a, the escape
    // mark and the star.
    ex.out = arena_ensure_room(ex.out, esc ? n * 2 : n);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\0')
            continue;
        if (esc && value_needs_escape(c, quoted))
            *ex.out++ = C_ESCAPE;
        *ex.out++ = static_cast<char>(c);
    }
}

// Declared ahead because operator words are expanded by the same function that reaches them.
const char *expand_text(const char *p, int flags);

// ---- tilde ----

std::string home_of(const char *user, size_t len)
{
    std::string name(user, len);
    user_record record;
    if (!find_user_by_name(name.c_str(), &record))
        return {};
    return record.home;
}

// Returns the position after the user name, or the tilde itself when nothing was expanded, so that
// the caller copies it as ordinary text. For "~/src" the name is empty, HOME is used and the
// result points at "/src".
const char *expand_tilde(const char *p, int flags)
{
    const char *start = p;   // points at '~'
    const char *q = p + 1;
    for (;; q++) {
        char c = *q;
        // Inside an operator word the name also ends at MARK_ENDVAR, and in an assignment at a
        // colon, as in a=~/x:~/y.
        if (c == '\0' || c == '/' || c == C_ENDVAR || (c == ':' && (flags & EXPAND_ASSIGN_TILDE)))
            break;
        if (c == C_ESCAPE || c == C_QUOTE)
            return start;   // quoted: no expansion
    }
    std::string home;
    size_t len = static_cast<size_t>(q - p - 1);
    if (len == 0) {
        const char *h = lookup_variable("HOME");
        if (h)
            home = h;
    } else {
        home = home_of(p + 1, len);
    }
    if (home.empty())
        return start;
    size_t begin = out_offset();
    bool esc = retain_escapes(flags);
    // Special characters in the directory name are data, so they are escaped against later pattern
    // matching.
    for (char c : home) {
        if (esc && (static_cast<unsigned char>(c) == '\\' ||
                    strchr("!*-/:=?[]~", c) != nullptr ||
                    (static_cast<unsigned char>(c) >= 0x81 && static_cast<unsigned char>(c) <= 0x88)))
            put(C_ESCAPE);
        put(c);
    }
    record_region(begin, out_offset(), false);
    return q;
}

// ---- parameters ----

long positional_number(const char *name, size_t len)
{
    long n = 0;
    for (size_t i = 0; i < len; i++) {
        // Checked before it is taken: long is no wider than int on the gateway's 32-bit CPU.
        int digit = name[i] - '0';
        // For 2147483648, n is 214748364 when the digit 8 comes: (INT_MAX - 8) / 10 is 214748363,
        // so the number is given up as LONG_MAX, and the caller finds it larger than the parameter
        // count.
        if (n > (INT_MAX - digit) / 10)
            return LONG_MAX;
        n = n * 10 + digit;
    }
    return n;
}

// Writes the value of a parameter (unless discard) and returns its length, -1 when unset.
long param_value(const char *name, size_t name_len, int subtype, int flags, bool discard)
{
    // The length counts the bytes of the value without escape marks, and with discard set it is
    // worked out but nothing is written.
    const bool quoted = subtype & SUB_QUOTED;
    char number[32];
    const char *value = nullptr;
    size_t value_len = 0;
    auto numeric = [&](long v) {
        snprintf(number, sizeof number, "%ld", v);
        value = number;
        value_len = strlen(number);
    };
    char c = name[0];
    if (name_len == 1 && c == '$') {
        numeric(state.main_pid);
    } else if (name_len == 1 && c == '?') {
        numeric(state.exit_status);
    } else if (name_len == 1 && c == '#') {
        numeric(positional.count);
    } else if (name_len == 1 && c == '!') {
        // No background process yet counts as unset, so operators such as ${!:-word} take their
        // word.
        if (state.last_background == 0)
            return -1;
        numeric(state.last_background);
    } else if (name_len == 1 && c == '-') {
        size_t n = 0;
        for (int i = OPTION_COUNT - 1; i >= 0; i--)
            if (option_table[i].letter && option_values[i] == 1)
                number[n++] = option_table[i].letter;
        number[n] = '\0';
        value = number;
        value_len = n;
    } else if (name_len == 1 && (c == '@' || c == '*')) {
        if (positional.count == 0)
            return -1;
        // Quoted "$@" joins with NULs, which a value cannot contain, so that split_fields can
        // separate the parameters exactly. Other forms use the first IFS character, or no
        // separator (-1) when IFS is empty.
        bool null_sep = c == '@' && quoted && (flags & EXPAND_FULL);
        const char *ifs = ifs_value();
        int sep = null_sep ? 0 : (*ifs ? static_cast<unsigned char>(*ifs) : -1);
        long total = 0;
        for (int i = 0; i < positional.count; i++) {
            const char *s = positional.params[i];
            size_t n = strlen(s);
            total += static_cast<long>(n);
            if (!discard)
                copy_value(s, n, quoted, flags);
            if (i + 1 < positional.count && sep >= 0) {
                // Separators count towards the length: "ab" and "c" with a separator give 2 + 1 +
                // 1 = 4.
                total++;
                if (!discard) {
                    if (sep == 0) {
                        put('\0');
                    } else {
                        if (retain_escapes(flags) && value_needs_escape(static_cast<unsigned char>(sep), quoted))
                            put(C_ESCAPE);
                        put(sep);
                    }
                }
            }
        }
        return total;
    } else if (c >= '0' && c <= '9') {
        long n = positional_number(name, name_len);
        if (n == 0) {
            value = state.arg0 ? state.arg0 : "";
        } else if (n <= positional.count) {
            value = positional.params[n - 1];
        } else {
            return -1;
        }
        value_len = strlen(value);
    } else {
        // The name is followed by '=' inside the word text, so it needs a terminated copy.
        std::string key(name, name_len);
        value = lookup_variable(key.c_str());
        if (!value)
            return -1;
        value_len = strlen(value);
    }
    if (!discard)
        copy_value(value, value_len, quoted, flags);
    long len = 0;
    for (size_t i = 0; i < value_len; i++)
        if (value[i] != '\0')
            len++;
    return len;
}

// A missing or empty word selects the standard text. The precision in the format is needed because
// the name is not terminated.
[[noreturn]] void parameter_unset(const char *name, size_t name_len, const char *word, bool colon)
{
    if (word && *word)
        raise_error("%.*s: %s%s", static_cast<int>(name_len), name, word, "");
    raise_error("%.*s: %s%s", static_cast<int>(name_len), name, "parameter not set",
                colon ? " or null" : "");
}

// Quote removal and conversion for matching (see remove_marks).
std::string convert_pattern(const char *s, size_t n, bool quoted_trim)
{
    std::string out;
    bool in_quotes = false;
    // False right after an unquoted literal backslash. That backslash already escapes what
    // follows, and a second one would turn into an escaped backslash followed by an active
    // character.
    bool not_escaped = true;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (c == C_QUOTE) {
            in_quotes = !in_quotes;
            continue;
        }
        if (c == C_ESCAPE) {
            if (++i >= n)
                break;
            c = s[i];
            // An escaped star becomes "\*" and matches a star alone. A slash stays bare so that
            // glob_scan can split components at it. In a trim inside double quotes, just the parts
            // within the pattern's own quotes become literal.
            if (not_escaped && c != '/' && (!quoted_trim || in_quotes))
                out += '\\';
            out += c;
            not_escaped = true;
            continue;
        }
        if (c == '\\' && !in_quotes) {
            not_escaped = false;
            out += c;
            continue;
        }
        out += c;
        not_escaped = true;
    }
    return out;
}

// Gives the arithmetic evaluator plain text: quote marks go, and an escaped byte stays without its
// mark.
std::string without_escapes(const char *s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == C_QUOTE)
            continue;
        if (s[i] == C_ESCAPE) {
            if (++i >= n)
                break;
        }
        out += s[i];
    }
    return out;
}

// The trims: the value sits at [start, value_end) of the output, the pattern behind it.
void trim_value(size_t start, size_t value_end, const char *word, int type, bool quoted, int flags)
{
    put('\0');
    size_t pattern_start = out_offset();
    // The pattern is expanded behind the value in the same string, without splitting but with its
    // marks kept for convert_pattern. The string may move meanwhile, so pointers are taken
    // afterwards.
    expand_text(word, (flags & ~(EXPAND_FULL | EXPAND_SPLIT_WORD | EXPAND_QUOTED_WORD |
                                 EXPAND_ASSIGN_TILDE)) | EXPAND_PATTERN);
    size_t pattern_end = out_offset();
    std::string pattern =
        convert_pattern(at(pattern_start), pattern_end - pattern_start, quoted);
    const bool esc = retain_escapes(flags);
    // positions of the unescaped value's bytes inside the output
    std::string plain;
    size_t vlen = value_end - start;
    // Matching works on the plain bytes and cutting on the marked ones; pos links the two. For a,
    // mark, star, b the plain text is "a*b" and pos is {0, 1, 3, 4}, the last being the end.
    std::vector<size_t> pos;
    {
        const char *v = at(start);
        // A byte's position is that of its escape mark when it has one, so that a cut never
        // separates the mark from its byte.
        for (size_t i = 0; i < vlen; i++) {
            pos.push_back(i);
            if (esc && v[i] == C_ESCAPE && i + 1 < vlen)
                i++;
            plain += v[i];
        }
        pos.push_back(vlen);
    }
    const size_t n = plain.size();
    auto matches = [&](size_t from, size_t to) {
        std::string piece = plain.substr(from, to - from);
        return fnmatch(pattern.c_str(), piece.c_str(), 0) == 0;
    };
    long cut_from = -1, cut_to = -1;   // unescaped byte range to remove
    switch (type) {
    // With a.b.c and the pattern *. the shortest prefix is "a.", found at k = 2, which leaves b.c.
    // The MAX form counts down from the full length and finds "a.b." at k = 4, leaving c.
    case SUB_TRIM_LEFT:
        for (size_t k = 0; k <= n; k++)
            if (matches(0, k)) { cut_from = 0; cut_to = static_cast<long>(k); break; }
        break;
    case SUB_TRIM_LEFT_MAX:
        // Starting at n + 1 and testing before the decrement visits n down to 0 without wrapping
        // the unsigned counter.
        for (size_t k = n + 1; k-- > 0;)
            if (matches(0, k)) { cut_from = 0; cut_to = static_cast<long>(k); break; }
        break;
    // A suffix starts at k, so the direction is reversed: for a.b.c and .* counting down finds
    // ".c" at 3, and the MAX form counting up finds ".b.c" at 1.
    case SUB_TRIM_RIGHT:
        for (size_t k = n + 1; k-- > 0;)
            if (matches(k, n)) { cut_from = static_cast<long>(k); cut_to = static_cast<long>(n); break; }
        break;
    case SUB_TRIM_RIGHT_MAX:
        for (size_t k = 0; k <= n; k++)
            if (matches(k, n)) { cut_from = static_cast<long>(k); cut_to = static_cast<long>(n); break; }
        break;
    }
    // No match: the value stays as it is, and moving the end back drops the pattern.
    if (cut_from < 0) {
        ex.out = at(value_end);
        return;
    }
    size_t from = pos[static_cast<size_t>(cut_from)];
    size_t to = pos[static_cast<size_t>(cut_to)];
    char *v = at(start);
    // Closes the gap over whatever follows the cut. For a suffix, to equals vlen and nothing
    // moves.
    memmove(v + from, v + to, vlen - to);
    ex.out = at(start + vlen - (to - from));
}

// Skips an operator word up to its MARK_ENDVAR; returns the byte after it.
const char *skip_word(const char *p, bool advance_substs)
{
    // Starts at 1 for the word itself. Text that ends before the matching mark yields a pointer to
    // its NUL, so the caller stops there.
    int nesting = 1;
    for (;;) {
        char c = *p++;
        if (c == '\0')
            return p - 1;
        if (c == C_ESCAPE) {
            if (*p)
                p++;
        } else if (c == C_BACKQ || c == C_BACKQ_QUOTED) {
            // The trees are listed in text order; without this step the next substitution outside
            // the skipped word would run the wrong one.
            if (advance_substs && ex.substs)
                ex.substs = ex.substs->next;
        } else if (c == C_VAR) {
            // The byte after MARK_VAR is the subtype. A plain parameter has no word and no
            // MARK_ENDVAR of its own, so it must not raise the count.
            if ((static_cast<unsigned char>(*p++) & SUB_TYPE_MASK) != SUB_NORMAL)
                nesting++;
        } else if (c == C_ENDVAR) {
            if (--nesting == 0)
                return p;
        }
    }
}

// p points after MARK_VAR; returns the position after the whole substitution.
const char *expand_parameter(const char *p, int flags)
{
    // The text from here is the subtype byte, the name, '=', and for operators a word closed by
    // MARK_ENDVAR.
    int subtype = static_cast<unsigned char>(*p++);
    const int type = subtype & SUB_TYPE_MASK;
    const bool quoted = subtype & SUB_QUOTED;
    const char *name = p;
    const char *eq = strchr(p, '=');
    if (!eq)
        return p + strlen(p);
    const size_t name_len = static_cast<size_t>(eq - name);
    const char *word = eq + 1;
    const size_t start = out_offset();
    // Whether the result gets a region: unquoted values do, quoted ones stay whole, except "$@"
    // with parameters, whose region is split at NULs.
    const bool easy = !quoted || (name_len == 1 && *name == '@' && positional.count > 0);
    bool used_word = false;
    for (;;) {
        bool discard = type == SUB_ALTERNATE || type == SUB_LENGTH;
        long len = param_value(name, name_len, subtype, flags, discard);
        // Makes null count as unset: an empty value goes from 0 to -1, so ${x:-w} takes w while
        // ${x-w} keeps the empty value.
        if (subtype & SUB_COLON)
            len--;
        if (type == SUB_ALTERNATE || type == SUB_DEFAULT) {
            bool take_word = type == SUB_DEFAULT ? len < 0 : len >= 0;
            if (take_word) {
                // Going back to start discards whatever param_value wrote before the word takes
                // its place.
                ex.out = at(start);
                expand_text(word, flags | EXPAND_TILDE |
                                      (quoted ? EXPAND_QUOTED_WORD : EXPAND_SPLIT_WORD));
                used_word = true;
            } else if (type == SUB_DEFAULT && easy) {
                record_region(start, out_offset(), quoted);
            } else if (type == SUB_ALTERNATE) {
                ex.out = at(start);
            }
            break;
        }
        if (type == SUB_ASSIGN || type == SUB_ERROR) {
            if (len < 0) {
                ex.out = at(start);
                // Expanding the word consumes its substitutions, but skip_word at the end counts
                // over the same word again. Restoring the list keeps them from being consumed
                // twice.
                NodeList *saved = ex.substs;
                // Expanded without marks, since the result becomes a variable's value or an error
                // message rather than a field.
                expand_text(word, flags & ~(EXPAND_FULL | EXPAND_PATTERN));
                ex.substs = saved;
                std::string value(at(start), out_offset() - start);
                ex.out = at(start);
                if (type == SUB_ERROR)
                    parameter_unset(name, name_len, value.c_str(), subtype & SUB_COLON);
                std::string key(name, name_len);
                set_variable(key.c_str(), value.c_str(), 0);
                // The text behind start has been discarded, so regions recorded while expanding
                // the word no longer describe anything.
                remove_regions_from(start);
                // Without this an empty word, as in ${x:=}, would make the new value count as null
                // again and the loop would not end.
                subtype &= ~SUB_COLON;
                continue;   // again, with the new value
            }
            if (easy)
                record_region(start, out_offset(), quoted);
            break;
        }
        // $@ and $* without positional parameters are empty, not an error, under -u
        const bool all_params = name_len == 1 && (*name == '@' || *name == '*');
        if (len < 0 && option_on(OPT_NOUNSET) && !all_params)
            parameter_unset(name, name_len, nullptr, false);
        if (type == SUB_LENGTH) {
            char number[32];
            // An unset parameter has length -1 here and is shown as 0 when -u is off.
            snprintf(number, sizeof number, "%ld", len > 0 ? len : 0L);
            ex.out = at(start);
            for (const char *q = number; *q; q++)
                put(*q);
            if (easy)
                record_region(start, out_offset(), quoted);
            break;
        }
        if (type == SUB_NORMAL) {
            if (easy)
                record_region(start, out_offset(), quoted);
            break;
        }
        // trims
        if (len >= 0) {
            size_t value_end = out_offset();
            NodeList *saved = ex.substs;
            trim_value(start, value_end, word, type, quoted, flags);
            ex.substs = saved;
            // Regions recorded by the pattern go, and the trimmed value gets one of its own below.
            remove_regions_from(start);
            if (easy)
                record_region(start, out_offset(), quoted);
        }
        break;
    }
    if (type == SUB_NORMAL)
        return word;
    if (used_word) {
        // the word was expanded up to its MARK_ENDVAR
        return skip_word(word, false);
    }
    return skip_word(word, true);
}

// ---- command substitution ----

void expand_command_substitution(bool quoted, int flags)
{
    // The cell is consumed even when it has no tree, so that marks and cells stay paired.
    NodeList *cell = ex.substs;
    if (cell)
        ex.substs = cell->next;
    if (!cell || !cell->node)
        return;
    size_t start = out_offset();
    // Held until both the child and the pipe are known.
    hold_interrupts();
    pid_t child;
    int fd = start_command_substitution(cell->node, &child);
    release_interrupts();
    char buf[128];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            check_interrupts();
            continue;
        }
        if (n <= 0)
            break;
        copy_value(buf, static_cast<size_t>(n), quoted, flags);
    }
    // Closed before the wait: after a read error a child that is still writing would otherwise
    // block on a full pipe while the shell waits for it.
    close(fd);
    state.last_subst_status = wait_command_substitution(child);
    // Trailing newlines go, so "a\n\n" becomes "a". The bound keeps text written before this
    // substitution untouched.
    while (ex.out > at(start) && ex.out[-1] == '\n')
        ex.out--;
    if (!quoted)
        record_region(start, out_offset(), false);
}

// ---- arithmetic ----

// The arithmetic whose mark was put at offset `begin` of the output ends here. The start is
// remembered rather than searched for backwards: data bytes equal to the mark (0x86 in a value or
// an escaped word copied without its escapes) would be taken for it.
void expand_arithmetic(int flags, size_t begin)
{
    char *mark = at(begin);
    // The byte behind the mark tells whether the arithmetic was quoted, and the expression starts
    // after it.
    bool quoted = mark + 1 < ex.out && mark[1] == '"';
    // The expression's text is about to be replaced by its result, so regions from expansions
    // inside it must go first.
    remove_regions_from(begin);
    std::string expr(mark + 2, ex.out - mark >= 2 ? static_cast<size_t>(ex.out - mark - 2) : 0);
    if (retain_escapes(flags))
        expr = without_escapes(expr.data(), expr.size());
    int32_t value = arith_evaluate(expr.c_str());
    ex.out = at(begin);
    char number[32];
    snprintf(number, sizeof number, "%ld", static_cast<long>(value));
    for (const char *s = number; *s; s++)
        put(*s);
    if (!quoted)
        record_region(begin, out_offset(), false);
}

// ---- the word loop ----

bool is_quoted_all_params(const char *p)
{
    // MARK_QUOTE already consumed: MARK_VAR, NORMAL|QUOTED, '@', '=', then the closing quote
    return p[0] == C_VAR && static_cast<unsigned char>(p[1]) == (SUB_NORMAL | SUB_QUOTED) &&
           p[2] == '@' && p[3] == '=' &&
           p[4] == C_QUOTE;
}

// Bounds the recursion through nested operator words; each expand_text call holds one guard.
struct DepthGuard {
    DepthGuard()
    {
        if (++ex.depth > MAX_EXPANSION_DEPTH) {
            // A constructor that throws gets no destructor call, so the count is cleared here. The
            // guards further out then find 0 and leave it alone.
            ex.depth = 0;
            raise_error("expansion nested too deeply");
        }
    }
    ~DepthGuard()
    {
        if (ex.depth > 0)
            ex.depth--;
    }
};

// Stops at the NUL or at a MARK_ENDVAR and returns that position unconsumed, so the same loop
// serves whole words and the words of operators.
const char *expand_text(const char *p, int flags)
{
    DepthGuard guard;
    const bool esc = retain_escapes(flags);
    bool in_quotes = false;
    bool assign_seen = flags & EXPAND_ASSIGN_SEEN;
    std::vector<size_t> arith_starts;   // output offsets of the arithmetic marks not yet ended
    if (flags & EXPAND_TILDE) {
        const char *t = p;
        if (*t == C_ESCAPE && (flags & EXPAND_QUOTED_WORD))
            t++;
        if (*t == '~')
            p = expand_tilde(t, flags);
    }
    for (;;) {
        // copy up to the next special byte
        size_t stretch = out_offset();
        for (;;) {
            char c = *p;
            if (c == '\0' || c == C_QUOTE || c == C_ENDVAR || c == C_ESCAPE || c == C_VAR ||
                c == C_BACKQ || c == C_BACKQ_QUOTED || c == C_ARITH || c == C_ENDARITH)
                break;
            // In an assignment a tilde may follow the first '=' and any ':', so copying pauses
            // there. Later '=' characters are plain text.
            if ((flags & EXPAND_ASSIGN_TILDE) && (c == ':' || (c == '=' && !assign_seen)))
                break;
            put(c);
            p++;
        }
        // Literal text is splittable just inside an unquoted operator word: ${x:-a b} gives two
        // fields when x is unset.
        if ((flags & EXPAND_SPLIT_WORD) && !in_quotes && out_offset() > stretch)
            record_region(stretch, out_offset(), false);
        char c = *p;
        if (c == '\0' || c == C_ENDVAR)
            return p;
        p++;
        if (c == '=' || c == ':') {
            if (c == '=')
                assign_seen = true;
            put(c);
            if (*p == '~')
                p = expand_tilde(p, flags);
            continue;
        }
        if (c == C_QUOTE) {
            // Handled without writing the quote marks, so that "$@" with no parameters leaves
            // nothing behind and yields no field.
            if (!in_quotes && is_quoted_all_params(p)) {
                p = expand_parameter(p + 1, flags);
                if (*p == C_QUOTE)
                    p++;
                continue;
            }
            in_quotes = !in_quotes;
            // The kept marks also make "" a non-empty stretch for split_fields, so it survives as
            // an empty argument.
            if (esc)
                put(C_QUOTE);
            continue;
        }
        if (c == C_ESCAPE) {
            if (*p == '\0')
                return p;
            if (esc)
                put(C_ESCAPE);
            // The escaped byte is copied without being looked at, even when it equals a mark.
            put(*p++);
            continue;
        }
        if (c == C_VAR) {
            p = expand_parameter(p, flags);
            continue;
        }
        if (c == C_BACKQ || c == C_BACKQ_QUOTED) {
            expand_command_substitution(c == C_BACKQ_QUOTED, flags);
            continue;
        }
        if (c == C_ARITH) {
            // The mark goes into the output and the expression is expanded behind it like other
            // text. MARK_ENDARITH then evaluates the innermost one still open.
            arith_starts.push_back(out_offset());
            put(c);
            continue;
        }
        if (c == C_ENDARITH) {
            if (!arith_starts.empty()) {
                size_t begin = arith_starts.back();
                arith_starts.pop_back();
                expand_arithmetic(flags, begin);
            }
            continue;
        }
    }
}

// ---- field splitting ----

bool ifs_white(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Cuts in place: separators are overwritten with NULs and the fields point into s, which therefore
// has to outlive them.
void split_fields(char *s, size_t len, StringListBuilder *fields)
{
    // Without regions nothing may be split, and an empty result gives no field at all.
    if (!ex.last) {
        if (len > 0)
            fields->add(s);
        return;
    }
    const char *ifs = ifs_value();
    auto in_ifs = [&](unsigned char c, bool null_only) {
        if (null_only)
            return c == '\0';
        // strchr would also match the terminator, so a NUL is excluded.
        return c != '\0' && strchr(ifs, c) != nullptr;
    };
    char *field = s;
    bool null_only = false;
    for (Region *r = &ex.first; r; r = r->next) {
        null_only = r->null_only;
        char *p = s + r->start;
        char *end = s + std::min(r->end, len);
        if (p < field)
            p = field;
        while (p < end) {
            // q stays on the escape mark of an escaped separator, so the cut removes the mark
            // together with the byte.
            char *q = p;
            if (*p == C_ESCAPE && p + 1 < end)
                p++;
            unsigned char c = static_cast<unsigned char>(*p);
            if (!in_ifs(c, null_only)) {
                p++;
                continue;
            }
            bool white = !null_only && ifs_white(c);
            // White space at the start of a field separates nothing and is skipped.
            if (white && q == field) {
                p++;
                field = p;
                continue;
            }
            *q = '\0';
            fields->add(field);
            p++;
            if (!null_only) {
                // One separator is a run of IFS white space with at most one other IFS character
                // in it. With IFS " :" the text "a : b" gives a and b, while "a::b" gives a, an
                // empty field and b, because the second colon ends the run.
                while (p < end) {
                    char *r2 = p;
                    if (*p == C_ESCAPE && p + 1 < end)
                        p++;
                    unsigned char d = static_cast<unsigned char>(*p);
                    if (!in_ifs(d, false)) {
                        p = r2;
                        break;
                    }
                    if (!ifs_white(d)) {
                        if (white) {
                            p++;
                            white = false;
                        } else {
                            p = r2;
                            break;
                        }
                    } else {
                        p++;
                    }
                }
            }
            field = p;
        }
    }
    // An empty rest is dropped, so "a:" split at ':' gives just a. After a "$@" region it is kept,
    // because the last parameter may be empty.
    if (*field || null_only)
        fields->add(field);
}

// ---- pathname expansion ----

bool component_has_glob(const char *p, const char *end)
{
    for (const char *q = p; q < end; q++) {
        if (*q == '\\') {
            if (q + 1 < end)
                q++;
            continue;
        }
        if (*q == '*' || *q == '?')
            return true;
        if (*q == '[') {
            for (const char *r = q + 1; r < end; r++) {
                // A bracket counts when at least one character stands before the closing one:
                // "[a]" is a pattern, "[]" is literal.
                if (*r == ']' && r > q + 1)
                    return true;
                if (*r == '\\' && r + 1 < end)
                    r++;
            }
        }
    }
    return false;
}

// Holds its own copies of the names and frees them when it goes out of scope, also when an error
// is thrown.
struct GlobResult {
    char **items = nullptr;
    size_t count = 0;
    size_t room = 0;
    void add(const char *s)
    {
        if (count == room) {
            room = room ? room * 2 : 16;
            items = static_cast<char **>(sh_realloc(items, room * sizeof(char *)));
        }
        items[count++] = sh_strdup(s);
    }
    ~GlobResult()
    {
        for (size_t i = 0; i < count; i++)
            free(items[i]);
        free(items);
    }
};

void glob_scan(std::string &path, const char *pattern, bool top, GlobResult &res)
{
    // components before the first one with a glob character are taken literally
    const char *p = pattern;
    for (;;) {
        const char *slash = strchr(p, '/');
        const char *end = slash ? slash : p + strlen(p);
        if (component_has_glob(p, end))
            break;
        for (const char *q = p; q < end; q++) {
            // File names carry no escapes, so the backslash of an escaped character is left out of
            // the path.
            if (*q == '\\' && q + 1 < end)
                q++;
            path += *q;
        }
        if (!slash) {
            if (!top) {
                struct stat st;
                if (lstat(path.c_str(), &st) == 0)
                    res.add(path.c_str());
            } else {
                res.add(path.c_str());   // nothing to match at all: the word as it is
            }
            return;
        }
        path += '/';
        p = slash + 1;
    }
    const char *slash = strchr(p, '/');
    std::string component(p, slash ? static_cast<size_t>(slash - p) : strlen(p));
    const char *dir = path.empty() ? "." : path.c_str();
    DIR *d = opendir(dir);
    // A directory that cannot be opened, or a plain file in that place, contributes no matches.
    if (!d)
        return;
    // Names starting with a dot are matched just when the component itself starts with one,
    // escaped or not.
    bool dot_ok = component[0] == '.' || (component[0] == '\\' && component[1] == '.');
    size_t base_len = path.size();
    while (struct dirent *e = readdir(d)) {
        if (state.interrupt_pending)
            break;
        if (e->d_name[0] == '.' && !dot_ok)
            continue;
        if (fnmatch(component.c_str(), e->d_name, 0) != 0)
            continue;
        path.resize(base_len);
        path += e->d_name;
        if (slash) {
            path += '/';
            glob_scan(path, slash + 1, false, res);
        } else {
            res.add(path.c_str());
        }
    }
    path.resize(base_len);
    closedir(d);
}

// The write position never passes the read position, so one buffer is enough.
void remove_marks_in_place(char *s)
{
    char *w = s;
    for (char *r = s; *r; r++) {
        if (*r == C_QUOTE)
            continue;
        if (*r == C_ESCAPE) {
            if (!*++r)
                break;
        }
        *w++ = *r;
    }
    *w = '\0';
}

void expand_pathnames(char *field, StringListBuilder *out)
{
    // A quickly rejected field skips the directory work. A quoted star passes this test, but
    // convert_pattern makes it literal and glob_scan returns the word itself.
    if (option_on(OPT_NOGLOB) || !strpbrk(field, "*?[")) {
        remove_marks_in_place(field);
        out->add(field);
        return;
    }
    std::string pattern = convert_pattern(field, strlen(field), false);
    GlobResult res;
    std::string path;
    path.reserve(std::max<size_t>(2048, pattern.size()));
    glob_scan(path, pattern.c_str(), true, res);
    // A pattern without matches stays as the word that was written, minus its marks.
    if (res.count == 0) {
        remove_marks_in_place(field);
        out->add(field);
        return;
    }
    // Ordered by byte value, so the result does not depend on the locale.
    std::stable_sort(res.items, res.items + res.count,
                     [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    // Copied into the arena because res frees its strings on return.
    for (size_t i = 0; i < res.count; i++)
        out->add(arena_copy_string(res.items[i]));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void expand_word(WordNode *word, StringListBuilder *out, int flags)
{
    // The state is shared, so one expansion must end before the next begins in this process.
    free_regions();
    ex.substs = word->substs;
    ex.depth = 0;
    ex.out = arena_string_start();
    try {
        expand_text(word->text, flags);
    } catch (...) {
        free_regions();
        throw;
    }
    put('\0');
    if (!out) {
        // The NUL stays in place behind the string but is not counted as part of it.
        ex.out--;   // the caller takes the string under construction
        free_regions();
        return;
    }
    size_t len = out_offset() - 1;
    char *s = arena_finish_string(ex.out);
    // Without EXPAND_FULL there is exactly one result, even an empty one; with it a word can yield
    // none or several.
    if (!(flags & EXPAND_FULL)) {
        free_regions();
        out->add(s);
        return;
    }
    StringListBuilder fields;
    split_fields(s, len, &fields);
    free_regions();
    for (StringList *f = fields.head; f; f = f->next)
        expand_pathnames(f->text, out);
}

bool expand_pattern_match(WordNode *pattern, const char *subject)
{
    // The expanded pattern is needed just for this match, so its arena memory is given back on
    // return.
    ArenaScope scope;
    StringListBuilder list;
    expand_word(pattern, &list, EXPAND_TILDE | EXPAND_PATTERN);
    const char *p = list.head ? list.head->text : "";
    // Marks were kept by EXPAND_PATTERN, so a quoted star in the pattern matches just a star in
    // the subject.
    std::string converted = convert_pattern(p, strlen(p), false);
    return fnmatch(converted.c_str(), subject, 0) == 0;
}

char *remove_quotes_copy(const char *s)
{
    char *copy = arena_copy_string(s);
    remove_marks_in_place(copy);
    return copy;
}

}  // namespace shell
