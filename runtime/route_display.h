// The IPv4 routing table as route and netstat -r print it, and the flag letters of a route.
#pragma once

#include <cstddef>

constexpr size_t route_flags_text_size = 16;

// "U" followed by a letter for each set bit, in the order G H R D M D A C; the caller masks
// which bits may appear.
void route_flags_text(char (&text)[route_flags_text_size], unsigned flags);

// Prints /proc/net/route. display_flags go to ipv4_to_display (0, or numeric bits);
// netstat_format chooses the "MSS Window irtt" columns over "Metric Ref Use". Fatal on a
// missing file or a malformed line.
void display_ipv4_routes(int display_flags, bool netstat_format);
