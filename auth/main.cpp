// Entry of the authenticator daemon.
#include <cstdio>

int main(int, char **)
{
    std::fputs("usage: auth <interface> <wds interface> <mode> <configuration file>\n", stderr);
    return 1;
}
