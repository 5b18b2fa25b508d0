// The usage display.
#include "runtime/runtime.h"

#include <cstring>
#include <unistd.h>

void show_usage_and_exit()
{
    fflush(stdout);
    if (find_applet(running_applet_name) >= 0)
        fprintf(stderr, "%s multi-call binary\n\nNo help available.\n\n", version_banner);
    fatal_exit();
}
