// Tab completion of the interactive line editor: what the text before the cursor asks to complete,
// the candidate names from the command path or a directory, and the text put back into the line.
// Kept apart from the editor so that the analysis can be tested and fuzzed on its own.
#pragma once

#include <cstddef>

namespace shell {

// The editor's lines never reach this length (the shell asks for 4096 bytes, the editor keeps two
// less than this); the analysis refuses longer texts.
constexpr size_t EDIT_LINE_MAX = 1024;

enum CompletionKind { COMPLETE_COMMAND, COMPLETE_DIRECTORY, COMPLETE_FILE };

struct CompletionWord {
    CompletionKind kind;
    size_t start;    // where the word begins in the text, the user's own quoting included
    size_t length;   // of word
    char word[EDIT_LINE_MAX + 1];   // the word with its quoting removed, NUL-terminated
};

// Analyses text[0, n), the line up to the cursor. False when n exceeds EDIT_LINE_MAX.
bool analyse_completion(const char *text, size_t n, CompletionWord *out);

// The sorted, distinct candidates of one completion, kept in one growing pool of names.
class CompletionList {
public:
    CompletionList() = default;
    ~CompletionList();
    CompletionList(const CompletionList &) = delete;
    CompletionList &operator=(const CompletionList &) = delete;

    size_t count() const { return count_; }
    const char *at(size_t i) const { return pool_ + offsets_[i]; }
    void clear();
    bool add(const char *head, size_t head_len, const char *name, bool slash);
    void sort_unique();
    size_t longest() const;
    size_t common_prefix_length() const;

private:
    char *pool_ = nullptr;
    size_t pool_used_ = 0, pool_cap_ = 0;
    size_t *offsets_ = nullptr;
    size_t count_ = 0, offsets_cap_ = 0;
};

// Fills `out` with the candidates for `w`. `path` is the command path to search for the command
// kind (a colon-separated list; an empty entry is the current directory).
void find_candidates(const CompletionWord &w, const char *path, CompletionList *out);

// Writes text[0, n) with a backslash before each character the shell would take specially; returns
// the length written, or (size_t)-1 when it does not fit in cap bytes.
size_t escape_for_line(const char *text, size_t n, char *out, size_t cap);

}  // namespace shell
