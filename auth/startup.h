// The daemon's start-up and its SIGTERM handling.
#pragma once

#include "auth/daemon.h"

int auth_main(int argc, char **argv);

// The one daemon context.
extern Dot1xDaemon daemon_context;

// Mode names of the command line; -1 for anything else.
int parse_mode(const char *text);
