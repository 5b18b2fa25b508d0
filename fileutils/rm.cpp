// rm: remove files and directory trees.
#include "runtime/applets.h"
#include "runtime/file_ops.h"
#include "runtime/runtime.h"

#include <cstring>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_f = 1 << 0,  // never ask; a missing file is no error
    OPT_i = 1 << 1,  // ask before each removal
    OPT_R = 1 << 2,  // remove directories with their contents
    OPT_r = 1 << 3,  // same as -R
};

// The root directory itself, under whatever name it was given.
bool is_root_directory(const char *path)
{
    struct stat st, root;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && lstat("/", &root) == 0 &&
           st.st_dev == root.st_dev && st.st_ino == root.st_ino;
}

}  // namespace

int rm_main(int, char **argv)
{
    uint32_t opts = parse_options(argv, "fiRr", "f-i:i-f");
    unsigned flags = 0;
    if (opts & OPT_f)
        flags |= FILEOP_FORCE;
    if (opts & OPT_i)
        flags |= FILEOP_INTERACTIVE;
    if (opts & (OPT_R | OPT_r))
        flags |= FILEOP_RECURSE;

    char **operands = argv + optind;
    if (!*operands) {
        if (opts & OPT_f)
            return 0;
        show_usage_and_exit();
    }
    int status = 0;
    for (; *operands; ++operands) {
        char *path = *operands;
        const char *base = last_path_component_stripped(path);
        if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
            warn_msg("cannot remove '.' or '..'");
            status = 1;
        } else if ((flags & FILEOP_RECURSE) && is_root_directory(path)) {
            warn_msg("refusing to remove '/' recursively");
            status = 1;
        } else if (remove_path(path, flags) < 0) {
            status = 1;
        }
    }
    return status;
}
