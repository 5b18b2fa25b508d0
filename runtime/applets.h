// Entry functions of the applets. Names that share an entry: test_main serves "[", "[[" and "test";
// sh_main "sh" and "ash"; ftpget_main "ftpget" and "ftpput"; halt_main "halt", "poweroff" and
// "reboot"; init_main "init" and "linuxrc"; kill_main "kill" and "killall". An entry that looks at
// the name it serves reads running_applet_name.
#pragma once

#define ENTRY(entry) int entry(int argc, char **argv);
#include "runtime/applet_entries.def"
#undef ENTRY
