// How linectl writes: fixed texts are lines (one newline appended), everything else is a format
// written as it stands.
#pragma once

namespace linectl {

void put_line(const char *text);
void print_usage();

}  // namespace linectl
