// Program entry of quillon: picks the applet from the name it was started under.
#include <cstdio>

int main(int, char **)
{
    std::fputs("quillon: not built yet\n", stderr);
    return 1;
}
