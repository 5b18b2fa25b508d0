// cp: copy files and directory trees.
#include "runtime/applets.h"
#include "runtime/file_ops.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

// Option bits in the order of the option string. The first seven are the copier's own flags.
enum : uint32_t {
    OPT_p = 1 << 0,   // FILEOP_PRESERVE
    OPT_d = 1 << 1,   // FILEOP_DEREFERENCE, inverted below: links are followed unless -d
    OPT_R = 1 << 2,   // FILEOP_RECURSE
    OPT_f = 1 << 3,   // FILEOP_FORCE
    OPT_i = 1 << 4,   // FILEOP_INTERACTIVE
    OPT_l = 1 << 5,   // FILEOP_HARDLINK
    OPT_s = 1 << 6,   // FILEOP_SYMLINK
    OPT_a = 1 << 7,   // -d -p -R (through the rules)
    OPT_r = 1 << 8,   // -R -d
    OPT_P = 1 << 9,   // -d
    OPT_H = 1 << 10,  // no effect: links are followed by default
    OPT_L = 1 << 11,  // no effect
};
static_assert(OPT_p == FILEOP_PRESERVE && OPT_d == FILEOP_DEREFERENCE && OPT_R == FILEOP_RECURSE &&
              OPT_f == FILEOP_FORCE && OPT_i == FILEOP_INTERACTIVE && OPT_l == FILEOP_HARDLINK &&
              OPT_s == FILEOP_SYMLINK);
constexpr uint32_t copier_flags = 0x7f;

// The destination is the name given, used unchanged.
bool copies_onto_name(const char *source, const char *destination, unsigned flags, int *status)
{
    struct stat src, dst;
    int r = (flags & FILEOP_DEREFERENCE) ? stat(source, &src) : lstat(source, &src);
    bool source_found = r == 0;
    if (!source_found && errno != ENOENT) {
        warn_errno("cannot stat '%s'", source);
        *status = 1;
        return false;
    }
    bool dest_found = stat(destination, &dst) == 0;
    if (!dest_found && errno != ENOENT) {
        warn_errno("cannot stat '%s'", destination);
        *status = 1;
        return false;
    }
    bool source_dir = source_found && S_ISDIR(src.st_mode);
    bool dest_dir = dest_found && S_ISDIR(dst.st_mode);
    return (!source_dir && !dest_dir) || ((flags & FILEOP_RECURSE) && source_dir && !dest_found);
}

}  // namespace

int cp_main(int, char **argv)
{
    uint32_t opts = parse_options(argv, "pdRfilsarPHL", "-2:l--s:s--l:Pd:rRd:Rd:apdR");
    unsigned flags = (opts & copier_flags) ^ FILEOP_DEREFERENCE;
    // Without -f an existing destination is only replaced after asking.
    if (!(opts & OPT_f))
        flags |= FILEOP_INTERACTIVE;

    char **operands = argv + optind;
    int count = 0;
    while (operands[count])
        ++count;
    char *last = operands[count - 1];

    if (count == 2) {
        int status = 0;
        if (copies_onto_name(operands[0], last, flags, &status))
            return copy_path(operands[0], last, flags) < 0 ? 1 : 0;
        if (status)
            return status;
    }
    int status = 0;
    for (int i = 0; i < count - 1; ++i) {
        char *source = operands[i];
        char *destination = concat_path(last, last_path_component_stripped(source));
        if (copy_path(source, destination, flags) < 0)
            status = 1;
        std::free(destination);
    }
    return status;
}
