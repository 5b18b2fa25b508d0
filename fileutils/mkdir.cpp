// mkdir: create directories, optionally with their missing parents.
#include "runtime/applets.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_m = 1 << 0,  // mode of the new directories
    OPT_p = 1 << 1,  // create missing parents; an existing directory is no error
};

constexpr int default_mode = -1;

int create_directory(const char *path, int mode, bool parents);

}  // namespace

int mkdir_main(int, char **argv)
{
    char *mode_text = nullptr;
    uint32_t opts = parse_options(argv, "m:p", "", &mode_text);
    char **operands = argv + optind;
    if (!*operands)
        show_usage_and_exit();
    int mode = default_mode;
    if (opts & OPT_m) {
        mode_t m = 0777;
        if (!parse_mode_spec(mode_text, &m))
            fatal_msg("invalid mode '%s'", mode_text);
        mode = static_cast<int>(m);
    }
    int status = 0;
    for (; *operands; ++operands) {
        if (create_directory(*operands, mode, opts & OPT_p) < 0)
            status = 1;
    }
    return status;
}

namespace {

bool is_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 on success, -1 after a message.
int create_directory(const char *path, int mode, bool parents)
{
    const mode_t mask = umask(0);
    umask(mask);
    mode_t final_mode;
    if (mode == default_mode) {
        final_mode = 0777 & ~mask;
    } else {
        final_mode = static_cast<mode_t>(mode);
        // Parents made on the way stay usable by their owner whatever the mask says.
        umask(mask & ~static_cast<mode_t>(S_IWUSR | S_IXUSR));
    }

    // With parents every prefix ending after a run of "/" is created first, then the whole path.
    const std::string whole = path;
    size_t next = 0;
    for (;;) {
        std::string prefix = whole;
        bool last = true;
        if (parents) {
            size_t slash = whole.find('/', next);
            size_t after = slash == std::string::npos ? slash : whole.find_first_not_of('/', slash);
            if (after != std::string::npos) {
                prefix = whole.substr(0, after);
                next = after;
                last = false;
            }
        }
        if (mkdir(prefix.c_str(), 0777) < 0) {
            int error = errno;
            if (!(parents && error == EEXIST && is_directory(prefix.c_str()))) {
                umask(mask);
                errno = error;
                warn_errno("cannot %s directory '%s'", "create", prefix.c_str());
                return -1;
            }
            if (last) {
                umask(mask);
                return 0;
            }
        }
        if (last)
            break;
    }
    umask(mask);
    if (chmod(path, final_mode) < 0) {
        warn_errno("cannot %s directory '%s'", "set permissions of", path);
        return -1;
    }
    return 0;
}

}  // namespace
