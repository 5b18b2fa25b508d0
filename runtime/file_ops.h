// File engines shared by the file utilities: the recursive copier and remover of cp, mv and rm,
// the yes/no question, and the directory-tree walker of chmod and chown.
#pragma once

#include <sys/stat.h>

// One word of flags drives copy_path and remove_path.
inline constexpr unsigned FILEOP_PRESERVE = 0x01;     // keep times, owner and permissions
inline constexpr unsigned FILEOP_DEREFERENCE = 0x02;  // follow a symbolic link given as source
inline constexpr unsigned FILEOP_RECURSE = 0x04;      // descend into directories
inline constexpr unsigned FILEOP_FORCE = 0x08;        // do not ask; ignore a missing file (remove)
inline constexpr unsigned FILEOP_INTERACTIVE = 0x10;  // ask before overwriting or removing
inline constexpr unsigned FILEOP_HARDLINK = 0x20;     // make hard links instead of copies
inline constexpr unsigned FILEOP_SYMLINK = 0x40;      // make symbolic links instead of copies

// Reads standard input up to and including the next newline; yes when the first character that
// is not white space is "y" or "Y".
bool ask_yes_no();

// Asks "overwrite?" with FILEOP_INTERACTIVE, then unlinks destination: 0 declined, -1 failed
// (after a message), 1 removed.
int confirm_and_unlink(const char *destination, unsigned flags);

// 0 on success or when the user declined, -1 on failure (after a message).
int copy_path(const char *source, const char *destination, unsigned flags);
int remove_path(const char *path, unsigned flags);

// Tree walker of chmod and chown.
inline constexpr unsigned WALK_RECURSE = 1;      // descend into directories
inline constexpr unsigned WALK_FOLLOW = 2;       // follow symbolic links at every depth
inline constexpr unsigned WALK_FOLLOW_TOP = 4;   // follow them only for the starting path
inline constexpr unsigned WALK_DEPTH_FIRST = 8;  // handle a directory after its contents

// What an action returns: WALK_FAILED, WALK_OK, or WALK_SKIP_CONTENTS (only meaningful for a
// directory action called before the contents).
inline constexpr int WALK_FAILED = 0;
inline constexpr int WALK_OK = 1;
inline constexpr int WALK_SKIP_CONTENTS = 2;
using walk_action = int (*)(const char *path, const struct stat *status, void *data, int depth);

// True when everything succeeded. A null action counts as one that always returns WALK_OK.
bool walk_tree(const char *path, unsigned flags, walk_action file_action, walk_action dir_action,
               void *data, int depth);
