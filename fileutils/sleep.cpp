// sleep: waits the given number of seconds.
#include "runtime/runtime.h"

#include <unistd.h>

int sleep_main(int argc, char **argv)
{
    if (argc != 2)
        show_usage_and_exit();
    unsigned seconds = parse_uint(argv[1]);
    if (sleep(seconds) != 0)
        fatal_errno(nullptr);   // cut short: the applet name and the system's error text
    return 0;
}
