// Entry of the ADSL line-control tool.
#include "linectl/linectl.h"

int main(int argc, char **argv)
{
    return linectl::run(argc, argv);
}
