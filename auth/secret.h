// Wiping of key material. Secrets (PSK, PMK, PTK, GTK, RADIUS secrets) are wiped when their holder
// goes away; the compiler must not drop the stores as dead.
#pragma once

#include <cstddef>
#include <string.h>

inline void wipe_secret(void *p, size_t n)
{
    if (p && n)
        explicit_bzero(p, n);
}
