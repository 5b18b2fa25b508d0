// Runs the shell's entry function directly, the way the program entry does for "sh".
#include "shell/shell.h"

int main(int argc, char **argv)
{
    return sh_main(argc, argv);
}
