// mv: rename files, or copy and remove them across file systems.
#include "runtime/applets.h"
#include "runtime/file_ops.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_f = 1 << 0,  // never ask before overwriting
    OPT_i = 1 << 1,  // ask before overwriting (the default)
};

int move_path(const char *source, const char *destination, bool force);

}  // namespace

int mv_main(int, char **argv)
{
    uint32_t opts = parse_options(argv, "fi", "-2:f-i:i-f");
    const bool force = opts & OPT_f;

    char **operands = argv + optind;
    int count = 0;
    while (operands[count])
        ++count;
    char *last = operands[count - 1];

    if (count == 2) {
        struct stat st;
        if (stat(last, &st) < 0 || !S_ISDIR(st.st_mode))
            return move_path(operands[0], last, force);
    }
    int status = 0;
    for (int i = 0; i < count - 1; ++i) {
        char *source = operands[i];
        char *destination = concat_path(last, last_path_component_stripped(source));
        if (move_path(source, destination, force))
            status = 1;
        std::free(destination);
    }
    return status;
}

namespace {

// Across file systems the destination is replaced the way rename would replace it: a directory
// only by a directory (an empty one goes, a full one stays with its error), anything else only by
// a non-directory.
bool clear_destination(const char *source, const char *destination)
{
    struct stat src, dst;
    if (lstat(source, &src) < 0) {
        warn_errno("cannot rename '%s'", source);
        return false;
    }
    if (lstat(destination, &dst) < 0)
        return true;
    const bool source_dir = S_ISDIR(src.st_mode), dest_dir = S_ISDIR(dst.st_mode);
    if (dest_dir != source_dir) {
        warn_msg("cannot overwrite %sdirectory with %sdirectory", dest_dir ? "" : "non-",
                 source_dir ? "" : "non-");
        return false;
    }
    if ((dest_dir ? rmdir(destination) : unlink(destination)) < 0) {
        warn_errno("cannot remove '%s'", destination);
        return false;
    }
    return true;
}

// 0 when moved or skipped on the user's word, 1 on failure.
int move_path(const char *source, const char *destination, bool force)
{
    struct stat st;
    bool exists = stat(destination, &st) == 0;
    if (!exists && errno != ENOENT) {
        warn_errno("cannot stat '%s'", destination);
        return 1;
    }
    // Without -f every existing destination is asked about.
    if (!force && exists) {
        std::fflush(stdout);
        std::fprintf(stderr, "mv: overwrite '%s'? ", destination);
        if (!ask_yes_no())
            return 0;
    }
    if (rename(source, destination) == 0)
        return 0;
    if (errno != EXDEV) {
        warn_errno("cannot rename '%s'", source);
        return 1;
    }
    if (!clear_destination(source, destination))
        return 1;
    if (copy_path(source, destination, FILEOP_RECURSE | FILEOP_PRESERVE) < 0)
        return 1;
    return remove_path(source, FILEOP_RECURSE | FILEOP_FORCE) < 0 ? 1 : 0;
}

}  // namespace
