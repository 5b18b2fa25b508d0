/*
 * Writes the tool's fixed texts through C stdio: single lines go to stdout, while the usage
 * summary goes to stderr, so it doesn't mix with redirected report output.
 */
#include "linectl/output.h"

#include <cstdio>

namespace linectl {

void put_line(const char *text)
{
    // fputs takes the text literally, so a percent sign in it needs no doubling.
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

void print_usage()
{
    std::fputs("Usage: linectl begin\n"
               "                 [--up]\n"
               "                 [--modulation {a|d|l|t|2|p|e|m}]\n"
               "                 [--bitswap {on|off}]\n"
               "                 [--sra {on|off}]\n"
               "       linectl end\n"
               "       linectl connect [--up] [--down]\n"
               "       linectl info [--state] [--show] [--stats]\n"
               "       linectl fwversion\n"
               "       linectl driverversion\n"
               "       linectl version\n"
               "       linectl delt [--start] [--status] [--show {actpsd|actatp|hlinscale|hlin|qln|snr|bits|gains}]\n"
               "       linectl help\n",
               stderr);
}

}  // namespace linectl
