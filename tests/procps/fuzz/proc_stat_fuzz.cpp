// libFuzzer target: hostile /proc/PID/stat texts through the process scanner's stat parser (ps,
// top, kill and pidof read them; a process chooses its own name, parentheses and blanks included).
// What must hold: the text is accepted exactly when it has a "(" with a ")" after it; the name is
// what lies between the first "(" and the last ")", cut to 15 bytes; name and state stay
// NUL-terminated; fields the text does not reach keep their values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/procscan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    proc_entry entry{};
    entry.page_shift = 12;
    entry.kib_shift = 2;
    entry.ppid = 7777;
    strcpy(entry.state, "?  ");
    const char *open = static_cast<const char *>(memchr(text, '(', size));
    const char *close = open ? static_cast<const char *>(memrchr(open, ')', size - (open - text))) : nullptr;
    // A copy with nothing after it: the parser must stay inside the length it is given.
    std::string copy(text, size);
    char *exact = static_cast<char *>(malloc(size ? size : 1));
    memcpy(exact, copy.data(), size);
    bool accepted = proc_parse_stat(&entry, exact, size);
    free(exact);
    if (accepted != (close != nullptr))
        abort();
    if (!memchr(entry.comm, '\0', sizeof entry.comm) || !memchr(entry.state, '\0', sizeof entry.state))
        abort();
    if (!accepted)
        return 0;
    std::string name(open + 1, std::min<size_t>(close - open - 1, sizeof entry.comm - 1));
    if (name.find('\0') == std::string::npos && name != entry.comm)
        abort();
    // The parent's pid is the second number after the name: a text that ends before it keeps it.
    if (size_t(text + size - close) < 5 && entry.ppid != 7777)
        abort();
    return 0;
}
