// Entry of the authenticator daemon.
#include "auth/startup.h"

int main(int argc, char **argv) { return auth_main(argc, argv); }
