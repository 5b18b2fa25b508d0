// Parsers of what an FTP server sends on the control connection: reply lines, the SIZE answer and
// the passive-mode replies that give the data port.
#pragma once

#include <cstdint>
#include <string_view>

// A reply's last line starts with a digit and has a space as its fourth character; continuation
// lines ("-" there) and text lines are passed over.
bool is_final_reply_line(std::string_view line);

// The three-digit code at the start of a line, or -1 when the three characters are no number.
int reply_code(std::string_view line);

// The size in a "213 N" reply (decimal digits, then the end or blanks), or -1.
int64_t size_in_reply(std::string_view line);

// The data port of a passive reply: for 229 (extended) the number between the last two "|", for
// 227 the last two of the comma-separated numbers before the last ")". -1 when the reply lacks
// them or a number is out of range.
int passive_port(std::string_view line, bool extended);
