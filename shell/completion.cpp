// Tab completion: the analysis of the text before the cursor, candidates from directories, and the
// escaping of what goes back into the line.
#include "shell/completion.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

// One character of the analysed text: its byte, whether quoting protects it, and where it (or the
// backslash in front of it) stands in the line.
struct Cell {
    unsigned char c;
    bool quoted;
    uint16_t pos;
};
static_assert(EDIT_LINE_MAX < UINT16_MAX, "positions fit in a cell");

bool is_plain(const Cell &cell, char c)
{
    return !cell.quoted && cell.c == static_cast<unsigned char>(c);
}

bool is_plain_any(const Cell &cell, const char *set)
{
    return !cell.quoted && cell.c != 0 && strchr(set, cell.c);
}

// Backslashes protect the next byte; a backslash at the very end protects nothing and stays as a
// cell without a byte, so that the word still starts at it.
size_t split_escapes(const char *text, size_t n, Cell *cells)
{
    size_t m = 0;
    for (size_t i = 0; i < n; i++) {
        auto at = static_cast<uint16_t>(i);
        if (text[i] == '\\') {
            unsigned char next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
            cells[m++] = Cell{next, true, at};
            i++;
        } else {
            cells[m++] = Cell{static_cast<unsigned char>(text[i]), false, at};
        }
    }
    return m;
}

// Inside single or double quotes everything but $ is protected; the quote characters that open
// and close stay unprotected, a quote of the other kind inside is protected.
void mark_quotes(Cell *cells, size_t m)
{
    unsigned char open = 0;
    for (size_t i = 0; i < m; i++) {
        Cell &cell = cells[i];
        if (cell.quoted)
            continue;
        if (cell.c == '\'' || cell.c == '"') {
            if (!open)
                open = cell.c;
            else if (cell.c == open)
                open = 0;
            else
                cell.quoted = true;
        } else if (open && cell.c != '$') {
            cell.quoted = true;
        }
    }
}

// Start of the last command of a list: after the last ; & | ;; && || (the & of >& and <& and the
// | of >| are redirections, not separators).
size_t after_separators(const Cell *cells, size_t m)
{
    size_t start = 0;
    for (size_t i = 0; i < m; i++) {
        if (!is_plain_any(cells[i], ";&|"))
            continue;
        unsigned char c = cells[i].c;
        bool prev_redir = i > start && !cells[i - 1].quoted &&
                          ((c == '&' && (cells[i - 1].c == '>' || cells[i - 1].c == '<')) ||
                           (c == '|' && cells[i - 1].c == '>'));
        if (prev_redir)
            continue;
        size_t len = i + 1 < m && !cells[i + 1].quoted && cells[i + 1].c == c ? 2 : 1;
        start = i + len;
        i += len - 1;
    }
    return start;
}

// A complete backquoted part is dropped; an unmatched backquote drops everything before it.
size_t drop_backquotes(Cell *cells, size_t from, size_t m)
{
    size_t out = 0;
    for (size_t i = from; i < m; i++) {
        if (is_plain(cells[i], '`')) {
            size_t j = i + 1;
            while (j < m && !is_plain(cells[j], '`'))
                j++;
            if (j < m) {
                i = j;
                continue;
            }
            out = 0;
            continue;
        }
        cells[out++] = cells[i];
    }
    return out;
}

// Each ( or { opens a command that runs to the end; a ) or } matching one of them closes it, and
// what follows is a command again.
size_t after_groups(const Cell *cells, size_t m)
{
    size_t start = 0;
    int parens = 0, braces = 0;
    for (size_t i = 0; i < m; i++) {
        if (is_plain(cells[i], '(') || is_plain(cells[i], '{')) {
            (cells[i].c == '(' ? parens : braces)++;
            start = i + 1;
        }
    }
    for (size_t i = start; i < m && (parens > 0 || braces > 0); i++) {
        if (is_plain(cells[i], ')') && parens > 0) {
            parens--;
            start = i + 1;
        } else if (is_plain(cells[i], '}') && braces > 0) {
            braces--;
            start = i + 1;
        }
    }
    return start;
}

// A command name until a space or a redirection follows it; after "cd" and its spaces a directory;
// anything later a file.
CompletionKind kind_of(const Cell *cells, size_t s, size_t m)
{
    bool after_cd = m - s > 2 && is_plain(cells[s], 'c') && is_plain(cells[s + 1], 'd');
    for (size_t i = s; i < m; i++) {
        if (!is_plain_any(cells[i], " <>"))
            continue;
        if (!after_cd || i != s + 2 || cells[i].c != ' ')
            return COMPLETE_FILE;
        while (i + 1 < m && is_plain(cells[i + 1], ' '))
            i++;
        for (size_t j = i + 1; j < m; j++)
            if (is_plain_any(cells[j], " <>"))
                return COMPLETE_FILE;
        return COMPLETE_DIRECTORY;
    }
    return COMPLETE_COMMAND;
}

}  // namespace

bool analyse_completion(const char *text, size_t n, CompletionWord *out)
{
    if (n > EDIT_LINE_MAX)
        return false;
    Cell cells[EDIT_LINE_MAX];
    size_t m = split_escapes(text, n, cells);
    mark_quotes(cells, m);

    size_t s = after_separators(cells, m);
    m = drop_backquotes(cells, s, m);
    s = after_groups(cells, m);
    while (s < m && is_plain(cells[s], ' '))
        s++;
    out->kind = kind_of(cells, s, m);

    size_t w = m;
    while (w > s && !is_plain_any(cells[w - 1], " <>|&"))
        w--;
    out->start = w < m ? cells[w].pos : n;

    while (w < m && (is_plain(cells[w], '\'') || is_plain(cells[w], '"')))
        w++;
    while (w + 1 < m && cells[w].c == '/' && (cells[w + 1].c == '/' || cells[w + 1].c == '~'))
        w++;
    size_t len = 0;
    for (; w < m; w++) {
        if (cells[w].c == 0 || is_plain(cells[w], '\'') || is_plain(cells[w], '"'))
            continue;
        out->word[len++] = static_cast<char>(cells[w].c);
    }
    out->word[len] = '\0';
    out->length = len;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Candidates.

CompletionList::~CompletionList()
{
    free(pool_);
    free(offsets_);
}

void CompletionList::clear()
{
    pool_used_ = 0;
    count_ = 0;
}

// Appends head + name (+ "/"); false when memory runs out, which ends the search.
bool CompletionList::add(const char *head, size_t head_len, const char *name, bool slash)
{
    size_t name_len = strlen(name);
    size_t need = head_len + name_len + (slash ? 1 : 0) + 1;
    if (pool_cap_ - pool_used_ < need) {
        size_t cap = std::max(pool_cap_ * 2, pool_used_ + need + 4096);
        auto *p = static_cast<char *>(realloc(pool_, cap));
        if (!p)
            return false;
        pool_ = p;
        pool_cap_ = cap;
    }
    if (count_ == offsets_cap_) {
        size_t cap = offsets_cap_ ? offsets_cap_ * 2 : 64;
        auto *p = static_cast<size_t *>(realloc(offsets_, cap * sizeof *offsets_));
        if (!p)
            return false;
        offsets_ = p;
        offsets_cap_ = cap;
    }
    char *dst = pool_ + pool_used_;
    memcpy(dst, head, head_len);
    memcpy(dst + head_len, name, name_len);
    size_t len = head_len + name_len;
    if (slash)
        dst[len++] = '/';
    dst[len] = '\0';
    offsets_[count_++] = pool_used_;
    pool_used_ += len + 1;
    return true;
}

void CompletionList::sort_unique()
{
    const char *pool = pool_;
    std::sort(offsets_, offsets_ + count_,
              [pool](size_t a, size_t b) { return strcmp(pool + a, pool + b) < 0; });
    size_t kept = 0;
    for (size_t i = 0; i < count_; i++)
        if (kept == 0 || strcmp(pool + offsets_[kept - 1], pool + offsets_[i]) != 0)
            offsets_[kept++] = offsets_[i];
    count_ = kept;
}

size_t CompletionList::longest() const
{
    size_t most = 0;
    for (size_t i = 0; i < count_; i++)
        most = std::max(most, strlen(at(i)));
    return most;
}

size_t CompletionList::common_prefix_length() const
{
    if (count_ == 0)
        return 0;
    const char *first = at(0);
    size_t len = strlen(first);
    for (size_t i = 1; i < count_ && len > 0; i++) {
        const char *other = at(i);
        size_t k = 0;
        while (k < len && other[k] == first[k])
            k++;
        len = k;
    }
    return len;
}

namespace {

// Adds the entries of one directory that start with prefix. head is put in front of each name
// (the directory as the user typed it, or nothing for the command path and the current directory).
// A directory that cannot be opened, and entries that cannot be examined, are passed over.
bool scan_directory(const char *dir, const char *head, size_t head_len, const char *prefix,
                    bool directories_only, CompletionList *out)
{
    DIR *d = opendir(dir);
    if (!d)
        return true;
    bool root = strcmp(dir, "/") == 0;
    size_t prefix_len = strlen(prefix);
    bool ok = true;
    while (dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (strncmp(name, prefix, prefix_len) != 0)
            continue;
        bool root_itself = false;
        if (name[0] == '.' && prefix_len == 0) {
            if (!(root && name[1] == '\0' && head_len > 0))
                continue;
            root_itself = true;   // "/" itself is offered among the root's entries
        }
        struct stat st;
        if (fstatat(dirfd(d), name, &st, 0) != 0)
            continue;
        bool is_dir = S_ISDIR(st.st_mode);
        if (directories_only && !is_dir)
            continue;
        ok = root_itself ? out->add(head, head_len, "", false) : out->add(head, head_len, name, is_dir);
        if (!ok)
            break;
    }
    closedir(d);
    return ok;
}

}  // namespace

void find_candidates(const CompletionWord &w, const char *path, CompletionList *out)
{
    out->clear();
    bool dirs_only = w.kind == COMPLETE_DIRECTORY;
    const char *slash = strrchr(w.word, '/');
    if (slash) {
        // The directory as typed, up to and including its last slash.
        size_t head_len = static_cast<size_t>(slash - w.word) + 1;
        char dir[EDIT_LINE_MAX + 1];
        memcpy(dir, w.word, head_len);
        dir[head_len] = '\0';
        scan_directory(dir, dir, head_len, slash + 1, dirs_only, out);
    } else if (w.kind == COMPLETE_COMMAND) {
        if (!path || !*path || strcmp(path, ":") == 0)
            path = "";
        const char *p = path;
        do {
            const char *end = strchrnul(p, ':');
            size_t len = static_cast<size_t>(end - p);
            char dir[PATH_MAX];
            if (len == 0) {
                strcpy(dir, ".");
            } else if (len < sizeof dir) {
                memcpy(dir, p, len);
                dir[len] = '\0';
            } else {
                dir[0] = '\0';
            }
            if (dir[0] && !scan_directory(dir, "", 0, w.word, false, out))
                break;
            p = *end ? end + 1 : end;
            if (!*end)
                break;
        } while (true);
    } else {
        scan_directory(".", "", 0, w.word, dirs_only, out);
    }
    out->sort_unique();
}

size_t escape_for_line(const char *text, size_t n, char *out, size_t cap)
{
    static const char special[] = " `\"#$%^&*()=+{}[]:;'|\\<>";
    size_t len = 0;
    for (size_t i = 0; i < n; i++) {
        bool esc = text[i] != '\0' && strchr(special, text[i]);
        if (len + (esc ? 2 : 1) > cap)
            return static_cast<size_t>(-1);
        if (esc)
            out[len++] = '\\';
        out[len++] = text[i];
    }
    return len;
}

}  // namespace shell
