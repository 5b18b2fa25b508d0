// libFuzzer target: hostile time texts through `date -u -d TEXT` (and `-D FORMAT -d TEXT`, the
// first byte choosing; the words split at the first zero byte). Never -s: the clock stays as it
// is. What must hold: a text date accepts is printed, and the printed time, given back as
// "YYYY.MM.DD-hh:mm:ss", reads as the same time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "message_trap.h"
#include "runtime/applets.h"

namespace {

// date's output, or "" when it refused the text (its fatal message jumps back here).
std::string run_date(std::vector<std::string> words)
{
    words.insert(words.begin(), {"date", "-u"});
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    char *text = nullptr;
    size_t length = 0;
    FILE *saved = stdout;
    stdout = open_memstream(&text, &length);
    if (!stdout)
        abort();
    bool done = false;
    if (setjmp(fatal_trap) == 0) {
        if (date_main(static_cast<int>(words.size()), argv.data()) != 0)
            abort();
        done = true;
    }
    fclose(stdout);
    stdout = saved;
    std::string out = done ? std::string(text, length) : "";
    free(text);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::string> words;
    if (data[0] & 1) {   // -D FORMAT -d TEXT
        size_t zero = rest.find('\0');
        if (zero == std::string::npos)
            return 0;
        words = {"-D", rest.substr(0, zero), "-d", rest.substr(zero + 1)};
    } else {
        words = {"-d", rest};
    }
    words.back().resize(strnlen(words.back().c_str(), words.back().size()));
    words.push_back("+%Y.%m.%d-%H:%M:%S");
    std::string shown = run_date(words);
    if (shown.empty())
        return 0;
    if (shown.back() != '\n')
        abort();
    shown.pop_back();
    if (shown[0] == '-')
        return 0;   // a year before 0 has no form date reads back
    if (run_date({"-d", shown, "+%Y.%m.%d-%H:%M:%S"}) != shown + "\n")
        abort();
    return 0;
}
