// libFuzzer target: hostile `test` expressions (as test, [ and [[), their words split at zero
// bytes; the file operators look at whatever paths come in, without changing anything. The
// status must be 0, 1 or 2, and "!" before one or two words, or before a comparison of two words,
// that evaluate without an error must give the opposite status. (Before longer expressions "!"
// negates only the primary after it: "! a -o b" is "(! a) -o b".)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "message_trap.h"
#include "runtime/applets.h"

namespace {

constexpr size_t max_words = 12;
const char *const names[] = {"test", "[", "[["};
const char *const comparisons[] = {"=", "==", "!=", "<", ">", "-eq", "-ne", "-lt", "-le", "-gt",
                                   "-ge", "-nt", "-ot", "-ef"};

bool negation_applies(const std::vector<std::string> &words)
{
    if (words[0] == "!")
        return false;
    if (words.size() <= 2)
        return true;
    if (words.size() == 3)
        for (const char *c : comparisons)
            if (words[1] == c)
                return true;
    return false;
}

int run_test(const char *name, const std::vector<std::string> &words, bool negated)
{
    std::vector<std::string> copy;
    copy.push_back(name);
    if (negated)
        copy.push_back("!");
    copy.insert(copy.end(), words.begin(), words.end());
    if (name[0] == '[')
        copy.push_back(name[1] ? "]]" : "]");
    std::vector<char *> argv;
    for (std::string &w : copy)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    if (setjmp(fatal_trap) != 0)
        abort();   // test reports its errors with status 2; it never ends the program
    return test_main(static_cast<int>(copy.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const char *name = names[data[0] % 3];
    std::vector<std::string> words(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] != 0) {
            words.back() += static_cast<char>(data[i]);
        } else if (words.size() < max_words) {
            words.emplace_back();
        } else {
            break;
        }
    }
    int status = run_test(name, words, false);
    if (status < 0 || status > 2)
        abort();
    if (status != 2 && negation_applies(words)) {
        int opposite = run_test(name, words, true);
        if (opposite != 1 - status)
            abort();
    }
    return 0;
}
