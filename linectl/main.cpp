// Entry of the ADSL line-control tool.
#include <cstdio>

int main(int, char **)
{
    std::fputs("usage: linectl command [options]\n", stderr);
    return 1;
}
