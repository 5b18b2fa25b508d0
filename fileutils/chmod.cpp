// chmod: change file modes, octal or symbolic, optionally through whole trees.
#include "runtime/applets.h"
#include "runtime/file_ops.h"
#include "runtime/runtime.h"

#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_R = 1 << 0,  // recurse into directories
};

int change_mode(const char *path, const struct stat *status, void *data, int depth);

}  // namespace

int chmod_main(int, char **argv)
{
    // A mode such as -w would be read as an option: the first argument before the operands that
    // is not -R or "--" passes option parsing as aw and gets its "-" back afterwards.
    char *disguised = nullptr;
    for (char **arg = argv + 1; *arg && (*arg)[0] == '-'; ++arg) {
        char second = (*arg)[1];
        if (second != '\0' && second != '-' && second != 'R') {
            disguised = *arg;
            disguised[0] = 'a';
            break;
        }
    }
    uint32_t opts = parse_options(argv, "R", "-2");
    if (disguised)
        disguised[0] = '-';

    char **operands = argv + optind;
    char *mode_text = operands[0];
    unsigned flags = (opts & OPT_R) ? WALK_RECURSE : 0;
    int status = 0;
    for (char **file = operands + 1; *file; ++file) {
        if (!walk_tree(*file, flags, change_mode, change_mode, mode_text, 0))
            status = 1;
    }
    return status;
}

namespace {

int change_mode(const char *path, const struct stat *status, void *data, int depth)
{
    const char *mode_text = static_cast<const char *>(data);
    struct stat st;
    if (depth > 0) {
        // Links met inside a tree are left alone: their own mode means nothing and following
        // them would leave the tree.
        if (S_ISLNK(status->st_mode))
            return WALK_OK;
        st = *status;
    } else if (stat(path, &st) < 0) {
        warn_errno("%s", path);
        return WALK_FAILED;
    }
    mode_t mode = st.st_mode;
    if (!parse_mode_spec(mode_text, &mode))
        fatal_msg("invalid mode: %s", mode_text);
    if (chmod(path, mode & 07777) < 0) {
        warn_errno("%s", path);
        return WALK_FAILED;
    }
    return WALK_OK;
}

}  // namespace
