// The configuration file: "key = value" lines, each key looked up on its own.
#pragma once

#include "auth/daemon.h"

// Longest value read_key returns (the buffer must hold one more byte).
constexpr size_t config_value_max = 79;

// 0 with the value, -1 when the file cannot be opened, -3 when no line carries the key.
int read_key(const char *path, const char *key, char value[config_value_max + 1]);
// The fixed texts of read_key's codes.
const char *read_key_error_text(int code);

// Reads every key into the context and computes the derived settings: 0, or -1 when the file
// cannot be opened. The mode must be set before.
int load_config(Dot1xDaemon &d, const char *path);
