// ln: make hard or symbolic links.
#include "runtime/applets.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_s = 1 << 0,  // symbolic links instead of hard links
    OPT_f = 1 << 1,  // remove an existing link name first
    OPT_n = 1 << 2,  // a link name that is a symbolic link to a directory is not followed
    OPT_b = 1 << 3,  // back up an existing link name by renaming it
    OPT_S = 1 << 4,  // the backup suffix (default "~")
};

// The last path component of a name without its trailing "/" characters, leaving the name as is.
std::string base_name(const char *name)
{
    char *copy = strdup_or_die(name);
    std::string base = last_path_component_stripped(copy);
    std::free(copy);
    return base;
}

int make_one_link(const char *target, const std::string &link_name, uint32_t opts, const char *suffix);

}  // namespace

int ln_main(int, char **argv)
{
    char *suffix_arg = nullptr;
    uint32_t opts = parse_options(argv, "sfnbS:", "", &suffix_arg);
    const char *suffix = suffix_arg ? suffix_arg : "~";
    char **operands = argv + optind;
    int count = 0;
    while (operands[count])
        ++count;
    if (count == 0)
        show_usage_and_exit();

    if (count == 1)
        return make_one_link(operands[0], base_name(operands[0]), opts, suffix);

    const char *last = operands[count - 1];
    struct stat st;
    bool into_directory = ((opts & OPT_n) ? lstat(last, &st) : stat(last, &st)) == 0 && S_ISDIR(st.st_mode);
    int status = 0;
    for (int i = 0; i < count - 1; ++i) {
        std::string link_name = last;
        if (into_directory) {
            char *joined = concat_path(last, base_name(operands[i]).c_str());
            link_name = joined;
            std::free(joined);
        }
        if (make_one_link(operands[i], link_name, opts, suffix))
            status = 1;
    }
    return status;
}

namespace {

// 0 when the link was made, 1 after a message.
int make_one_link(const char *target, const std::string &link_name, uint32_t opts, const char *suffix)
{
    const char *name = link_name.c_str();
    if (!(opts & OPT_s)) {
        struct stat tst, lst;
        if (lstat(target, &tst) < 0) {
            warn_errno("%s", target);
            return 1;
        }
        if ((opts & (OPT_f | OPT_b)) && lstat(name, &lst) == 0) {
            // Removing the link name first would remove the very file to be linked.
            if (lst.st_dev == tst.st_dev && lst.st_ino == tst.st_ino) {
                warn_msg("'%s' and '%s' are the same file", target, name);
                return 1;
            }
            // Nor is it removed or moved aside for a link that cannot cross file systems.
            if (lst.st_dev != tst.st_dev) {
                errno = EXDEV;
                warn_errno("%s", name);
                return 1;
            }
        }
    }
    if (opts & OPT_b) {
        std::string backup = link_name + suffix;
        if (rename(name, backup.c_str()) < 0 && errno != ENOENT) {
            warn_errno("%s", name);
            return 1;
        }
        unlink(name);
    } else if (opts & OPT_f) {
        unlink(name);
    }
    int r = (opts & OPT_s) ? symlink(target, name) : link(target, name);
    if (r < 0) {
        warn_errno("%s", name);
        return 1;
    }
    return 0;
}

}  // namespace
