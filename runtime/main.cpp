// Program entry of quillon: picks the applet from the name it was started under.
#include "runtime/runtime.h"

int main(int argc, char **argv)
{
    quillon_main(argc, argv);
}
