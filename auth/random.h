// Nonces, authenticators and keys come from the kernel's random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/random.h>

inline void random_fill(uint8_t *p, size_t n)
{
    while (n) {
        ssize_t got = getrandom(p, n, 0);
        if (got <= 0)
            continue;
        p += got;
        n -= size_t(got);
    }
}
