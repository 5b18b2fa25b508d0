// umount: detach file systems, forcing, detaching lazily or remounting read-only when busy.
#include "runtime/applets.h"
#include "runtime/runtime.h"

#include "mount/mount_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/mount.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_f = 1 << 0,  // force: retry with MNT_FORCE
    OPT_l = 1 << 1,  // lazy: retry with MNT_DETACH (wins over -f)
    OPT_D = 1 << 2,
    OPT_n = 1 << 3,
    OPT_r = 1 << 4,  // remount read-only when busy
    OPT_a = 1 << 5,  // everything in /proc/mounts
    OPT_v = 1 << 6,
    OPT_d = 1 << 7,
    OPT_t = 1 << 8,  // only these types; also starts with the most recent of them
    // -D, -n, -v, -d, -i: accepted and ignored
};

struct mounted {
    std::string directory;
    std::string device;
};

constexpr size_t no_node = static_cast<size_t>(-1);

}  // namespace

int umount_main(int, char **argv)
{
    char *types = nullptr;
    uint32_t opts = parse_options(argv, "flDnravdt:i", "", &types);
    int force_mode = opts & OPT_l ? MNT_DETACH : opts & OPT_f ? MNT_FORCE : 0;

    // Most recent mount first.
    std::vector<mounted> list;
    if (FILE *mounts = fopen("/proc/mounts", "r")) {
        mount_entry entry;
        while (read_mount_entry(mounts, entry))
            if (!(opts & OPT_t) || match_fstype(entry.type, types) == 0)
                list.push_back({entry.directory, entry.device});
        fclose(mounts);
    } else if (opts & OPT_a) {
        fatal_msg("cannot open %s", "/proc/mounts");
    }
    std::reverse(list.begin(), list.end());

    char **args = argv + optind;
    size_t current = no_node;
    if (opts & (OPT_a | OPT_t))
        current = list.empty() ? no_node : 0;
    else if (!*args)
        show_usage_and_exit();

    // The argument being worked through, resolved; its other mounts follow its first one. Kept
    // apart from the targets, so that a device mounted three times loses all three.
    char resolved[PATH_MAX] = "";
    int status = 0;
    for (;;) {
        std::string target;
        if (current != no_node) {
            target = list[current].directory;
        } else {
            if ((opts & OPT_a) || !*args)
                break;
            const char *argument = *args++;
            if (!realpath(argument, resolved))
                copy_string_bounded(resolved, argument, sizeof resolved);
            target = argument;
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i].directory == resolved || list[i].device == resolved) {
                    current = i;
                    target = list[i].directory;
                    break;
                }
            }
        }

        int result = umount(target.c_str());
        if (result != 0 && force_mode) {
            result = umount2(target.c_str(), force_mode);
            if (result != 0) {
                int error = errno;
                warn_msg("forced umount of %s failed!", target.c_str());
                errno = error;
            }
        }
        if (result != 0) {
            int error = errno;
            if ((opts & OPT_r) && error == EBUSY && current != no_node) {
                // The mount point is what gets remounted: the root has no device node to name.
                const mounted &node = list[current];
                if (mount(node.device.c_str(), node.directory.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                          nullptr) == 0) {
                    warn_msg("%s busy - remounted read-only", node.device.c_str());
                    result = 0;
                } else {
                    warn_msg("cannot remount %s read-only", node.device.c_str());
                }
            }
            if (result != 0) {
                status = 1;
                errno = error;
                warn_errno("cannot umount %s", target.c_str());
            }
        }

        if (current != no_node) {
            size_t next = no_node;
            for (size_t i = current + 1; i < list.size() && next == no_node; ++i)
                if ((opts & OPT_a) || list[i].device == resolved)
                    next = i;
            current = next;
        }
    }
    return status;
}
