// route alone, for the gateway's own target: the cross test runs it under qemu-user, whose
// kernel requests reach this host's kernel (IPv4 routing ioctls are translated for the target).
#include <cstdio>
#include <cstdlib>

#include "runtime/applets.h"
#include "runtime/runtime.h"

// The usage texts are not carried here: a usage error is one line.
void show_usage_and_exit()
{
    fflush(stdout);
    fputs("usage\n", stderr);
    exit(failure_exit_code);
}

int main(int argc, char **argv)
{
    running_applet_name = "route";
    return route_main(argc, argv);
}
