// The packed usage texts: 41 NUL-terminated texts in applet order and one more NUL, stored as a
// bzip2 stream made by the build.
#pragma once

#include <cstddef>

extern const size_t usage_block_size;
extern const size_t usage_stream_size;
extern const unsigned char usage_stream[];

// The unpacked block in a new buffer of usage_block_size bytes; null (after a "memory exhausted"
// warning, or when the stream is damaged) on failure.
char *unpack_usage_texts();
