// File-mode texts: an octal number, or symbolic clauses such as "u+x,go-w" or "a=rX".
#include "runtime/runtime.h"

#include <cstdlib>

namespace {

// The special bits belong to their class: setuid to u, setgid to g, sticky only to a. So "u+s"
// yields 06000 & 04700 = 04000, and "o+t" changes nothing.
mode_t who_mask(char letter)
{
    switch (letter) {
    case 'u': return 04700;
    case 'g': return 02070;
    case 'o': return 00007;
    case 'a': return 07777;
    default: return 0;
    }
}

mode_t creation_mask()
{
    // The mask can only be read by setting it, so it is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

// Returns 1 on success, or 0 with *mode unchanged. Symbolic clauses modify the incoming *mode, so
// the caller must set it first; an octal number replaces it entirely.
int parse_mode_spec(const char *text, mode_t *mode)
{
    if (*text >= '0' && *text <= '7') {
        char *end = nullptr;
        unsigned long value = strtoul(text, &end, 8);
        if (*end != '\0' || value > 07777)
            return 0;
        *mode = static_cast<mode_t>(value);
        return 1;
    }

    mode_t result = *mode;
    const char *p = text;
    while (*p) {
        if (*p == ',') {   // empty clause
            ++p;
            continue;
        }
        mode_t who = 0;
        while (mode_t m = who_mask(*p)) {
            who |= m;
            if (!*++p)
                return 0;   // a who-list without an action
        }
        // One who-list can serve several actions, as in "u+r-w"; a comma or the end of the text
        // finishes the clause.
        for (;;) {
            const char op = *p++;
            if (op != '+' && op != '-' && op != '=')
                return 0;
            if (op == '=')
                result &= ~(who ? who : 07777);
            mode_t bits = 0;
            if (*p == 'u' || *p == 'g' || *p == 'o') {
                // Copy one class's permissions to every class.
                const mode_t from = result & 0777 & who_mask(*p++);
                // With mode 0750, "g+u" finds all three permissions in 0700, spreads them to 0777,
                // and the who mask below keeps 0070, giving 0770.
                if (from & 0444)
                    bits |= 0444;
                if (from & 0222)
                    bits |= 0222;
                if (from & 0111)
                    bits |= 0111;
            } else {
                for (;; ++p) {
                    if (*p == 'r')
                        bits |= 0444;
                    else if (*p == 'w')
                        bits |= 0222;
                    else if (*p == 'x')
                        bits |= 0111;
                    else if (*p == 'X') {
                        // Tests the mode as changed so far: "u+x,g+X" on 0644 gives 0744, then
                        // 0754. The directory test needs the file type bits in the incoming mode.
                        if (S_ISDIR(result) || (result & 0111))
                            bits |= 0111;
                    } else if (*p == 's')
                        bits |= 06000;
                    else if (*p == 't')
                        bits |= 01000;
                    else
                        break;
                }
            }
            // Without a who-list the umask limits the change: "+x" under umask 027 adds only 0110.
            bits &= who ? who : ~creation_mask();
            if (op == '-')
                result &= ~bits;
            else
                result |= bits;
            if (!*p)
                break;
            if (*p == ',') {
                ++p;
                break;
            }
        }
    }
    *mode = result;
    return 1;
}
