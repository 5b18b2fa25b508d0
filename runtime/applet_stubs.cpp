// Stand-in for every applet entry: an applet's own file gives the real (strong) definition, which
// replaces this weak one when the program is linked.
#include "runtime/applets.h"
#include "runtime/runtime.h"

#define ENTRY(entry)                                  \
    __attribute__((weak)) int entry(int, char **)     \
    {                                                 \
        warn_msg("not built yet");                    \
        return 1;                                     \
    }
#include "runtime/applet_entries.def"
#undef ENTRY
