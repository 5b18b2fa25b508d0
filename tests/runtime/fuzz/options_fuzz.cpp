// libFuzzer target: command lines through the option parser with the option strings and rules of
// real applets, and every word through the number converters; usage errors and fatal messages
// jump back here. The first byte picks the applet, the rest are its words, split at zero bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "message_trap.h"
#include "runtime/runtime.h"

namespace {

constexpr size_t max_words = 24;
// Words given to the number converters. Each refused word jumps back through the sanitizer's
// no-return handling (a system call and a stack unpoisoning): all 24 words cut the target's speed
// to a third, for no code the first few do not reach.
constexpr size_t converted_words = 4;

// One applet's parse: its option string, rules and the argument pointers they ask for.
uint32_t parse_as(unsigned which, char **argv)
{
    char *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
    switch (which % 7) {
    case 0: return parse_options(argv, "d:n:b", "-", &a, &b);                       // top
    case 1: return parse_options(argv, "sfnbS:", "", &a);                           // ln
    case 2: return parse_options(argv, "fiRr", "f-i:i-f");                          // rm
    case 3: return parse_options(argv, "m:p", "", &a);                              // mkdir
    case 4: return parse_options(argv, "pdRfilsarPHL", "-2:l--s:s--l:Pd:rRd:Rd:apdR");   // cp
    case 5:                                                                         // date
        return parse_options(argv, "Rs:ud:r:I::D:", "d--s:s--d:R--I:I--R", &a, &b, &c, &d, &e);
    default:                                                                        // ping
        return parse_options(argv, "qvc:W:i:ws:I:t:46", "=1:q--v:v--q", &a, &b, &c, &d, &e, &a);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<std::string> words = {"applet"};
    std::string word;
    for (size_t i = 1; i < size && words.size() < max_words; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (words.size() < max_words)
        words.push_back(word);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    opterr = 0;
    if (setjmp(fatal_trap) == 0) {
        parse_as(data[0], argv.data());
        if (optind < 1 || optind > argc)
            abort();
    }
    for (size_t i = 1; i < words.size() && i <= converted_words; ++i) {
        const std::string &w = words[i];
        if (setjmp(fatal_trap) == 0) {
            uint32_t value = parse_uint_range(w.c_str(), 1, 65535);
            if (value < 1 || value > 65535 || w.find_first_not_of("0123456789") != std::string::npos)
                abort();
        }
        char *end = nullptr;
        strict_strtou(w.c_str(), &end, 0);
        if (end < w.c_str() || end > w.c_str() + w.size())
            abort();
        strict_strtol(w.c_str(), &end, 10);
        if (end < w.c_str() || end > w.c_str() + w.size())
            abort();
    }
    return 0;
}
