// mount: attach file systems from the command line or /etc/fstab, or list the mounted ones.
#include "runtime/applets.h"
#include "runtime/runtime.h"

#include "mount/mount_table.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_o = 1 << 0,  // options, added to the command-line options
    OPT_t = 1 << 1,  // file-system type (a type filter with -a or without arguments)
    OPT_r = 1 << 2,  // read-only: the option ro
    OPT_w = 1 << 3,  // read-write: the option rw
    OPT_a = 1 << 4,  // everything in /etc/fstab
    // -n, -f, -v, -s, -i: accepted and ignored
};

constexpr unsigned long propagation_flags = MS_SHARED | MS_SLAVE | MS_PRIVATE | MS_UNBINDABLE;
constexpr unsigned long no_detection_flags = MS_REMOUNT | MS_BIND | MS_MOVE;

int list_mounts(const char *type);
int mount_one(mount_entry &entry, bool ignore_busy);

}  // namespace

int mount_main(int, char **argv)
{
    // "--bind" and the like: the text after the "--" joins the command-line options.
    std::string options;
    char **kept = argv + 1;
    for (char **arg = argv + 1; *arg; ++arg) {
        if (strncmp(*arg, "--", 2) == 0)
            append_mount_options(options, *arg + 2);
        else
            *kept++ = *arg;
    }
    *kept = nullptr;

    char *option_text = nullptr, *type = nullptr;
    uint32_t opts = parse_options(argv, "o:t:rwanfvsi", "", &option_text, &type);
    if (opts & OPT_o)
        append_mount_options(options, option_text);
    if (opts & OPT_r)
        append_mount_options(options, "ro");
    if (opts & OPT_w)
        append_mount_options(options, "rw");

    char **args = argv + optind;
    int count = 0;
    while (args[count])
        ++count;
    if (count > 2)
        show_usage_and_exit();
    if (count == 0 && !(opts & OPT_a))
        return list_mounts(type);
    if (count == 2) {
        mount_entry entry{args[0], args[1], type ? type : "", options};
        return mount_one(entry, false);
    }

    unsigned long flags = parse_mount_options(options, nullptr);
    if (flags & propagation_flags) {
        // A propagation change names its mount point; -a alone has none to give.
        if (count == 0)
            show_usage_and_exit();
        if (mount("", args[0], "", flags & ~mount_internal_flags, "") != 0)
            fatal_errno("%s", args[0]);
        return 0;
    }

    const char *table_path = flags & MS_REMOUNT ? "/proc/mounts" : "/etc/fstab";
    FILE *table = fopen(table_path, "r");
    if (!table)
        fatal_errno("cannot read %s", table_path);
    mount_entry entry;
    if (count == 1) {
        // The last line naming the argument, as given or as a clean absolute path.
        std::string simplified = simplify_path(args[0]);
        mount_entry found;
        bool any = false;
        while (read_mount_entry(table, entry)) {
            for (const std::string &name : {entry.device, entry.directory}) {
                if (name == args[0] || name == simplified) {
                    found = entry;
                    any = true;
                }
            }
        }
        fclose(table);
        if (!any)
            fatal_msg("can't find %s in %s", args[0], table_path);
        // The kernel reports settings it refuses to be handed back (relatime, size=…): a remount
        // keeps the line's flags and passes on only what the command line asks for.
        if (flags & MS_REMOUNT)
            found.options = table_options_only(found.options);
        append_mount_options(found.options, options);
        return mount_one(found, false);
    }

    int failures = 0;
    while (read_mount_entry(table, entry)) {
        if ((opts & OPT_t) && match_fstype(entry.type, type) != 0)
            continue;
        if (parse_mount_options(entry.options, nullptr) & (MOUNT_NOAUTO | MOUNT_SWAP))
            continue;
        if (mount_one(entry, true) != 0)
            ++failures;
    }
    fclose(table);
    // An exit status of 256 failures would read as success.
    return failures > 255 ? 255 : failures;
}

namespace {

// Every mounted file system, or those of exactly one type.
int list_mounts(const char *type)
{
    FILE *mounts = fopen("/proc/mounts", "r");
    if (!mounts)
        fatal_msg("no %s", "/proc/mounts");
    mount_entry entry;
    while (read_mount_entry(mounts, entry)) {
        if (type && entry.type != type)
            continue;
        printf("%s on %s type %s (%s)\n", entry.device.c_str(), entry.directory.c_str(), entry.type.c_str(),
               entry.options.c_str());
    }
    fclose(mounts);
    return 0;
}

// The types tried when none is given, read once per run.
const std::vector<std::string> &filesystem_types()
{
    static std::vector<std::string> *types;
    if (!types) {
        types = new std::vector<std::string>;
        for (const char *path : {"/etc/filesystems", "/proc/filesystems"})
            read_filesystem_types(path, *types);
    }
    return *types;
}

// One mount call, retried read-only when the device refuses writing.
int mount_now(const mount_entry &entry, const char *type, unsigned long flags, const std::string &data)
{
    for (;;) {
        if (mount(entry.device.c_str(), entry.directory.c_str(), type, flags & ~mount_internal_flags,
                  data.c_str()) == 0)
            return 0;
        if (!(flags & MS_RDONLY) && (errno == EACCES || errno == EROFS)) {
            if (!(flags & MS_SILENT))
                warn_msg("%s is write-protected, mounting read-only", entry.device.c_str());
            flags |= MS_RDONLY;
            continue;
        }
        if (errno == EPERM)
            fatal_msg("permission denied. (are you root?)");
        return -1;
    }
}

int mount_one(mount_entry &entry, bool ignore_busy)
{
    std::string data;
    unsigned long flags = parse_mount_options(entry.options, &data);
    if (entry.type == "auto")
        entry.type.clear();
    // A directory mounted on another is a bind mount.
    struct stat st {};
    if (entry.type.empty() && !(flags & no_detection_flags) && stat(entry.device.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
        flags |= MS_BIND;

    int result = -1;
    if (!entry.type.empty() || (flags & no_detection_flags)) {
        result = mount_now(entry, entry.type.empty() ? nullptr : entry.type.c_str(), flags, data);
    } else {
        errno = ENODEV;   // no type to try
        for (const std::string &candidate : filesystem_types()) {
            entry.type = candidate;
            result = mount_now(entry, candidate.c_str(), flags, data);
            if (result == 0)
                break;
        }
    }
    if (result != 0 && errno == EBUSY && ignore_busy)
        return 0;
    if (result != 0)
        warn_errno("mounting %s on %s failed", entry.device.c_str(), entry.directory.c_str());
    return result;
}

}  // namespace
