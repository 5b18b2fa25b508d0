// libFuzzer target: the completion analysis of any text before the cursor. The word it finds must
// lie inside the text, and the word escaped for the line must analyse back to itself.
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/completion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace shell;
    const char *text = reinterpret_cast<const char *>(data);
    CompletionWord w;
    bool ok = analyse_completion(text, size, &w);
    if (ok != (size <= EDIT_LINE_MAX))
        abort();
    if (!ok)
        return 0;
    if (w.start > size || w.length > size || w.length != strlen(w.word) ||
        static_cast<unsigned>(w.kind) > COMPLETE_FILE)
        abort();

    // A leading // or /~ is collapsed by design; every other word survives escaping.
    if (w.word[0] == '/' && (w.word[1] == '/' || w.word[1] == '~'))
        return 0;
    char escaped[2 * EDIT_LINE_MAX + 8];
    size_t n = escape_for_line(w.word, w.length, escaped, sizeof escaped);
    if (n == static_cast<size_t>(-1))
        abort();
    std::string line = "cat " + std::string(escaped, n);
    CompletionWord back;
    if (line.size() <= EDIT_LINE_MAX) {
        if (!analyse_completion(line.data(), line.size(), &back))
            abort();
        if (strcmp(back.word, w.word) != 0 || back.start != 4 || back.kind != COMPLETE_FILE)
            abort();
    }
    return 0;
}
