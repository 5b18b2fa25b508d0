// mknod: create block and character device nodes and named pipes.
#include "runtime/applets.h"
#include "runtime/runtime.h"

#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_m = 1 << 0,  // exact mode of the node
};

// Largest numbers the kernel's device encoding holds.
constexpr uint32_t max_major = 4095;
constexpr uint32_t max_minor = 1048575;

// The kernel's encoding: minor's low 8 bits, the major above them, then the minor's other bits.
dev_t device_number(uint32_t major_number, uint32_t minor_number)
{
    return (minor_number & 0xff) | (major_number << 8) | ((minor_number & ~0xffu) << 12);
}

}  // namespace

int mknod_main(int, char **argv)
{
    char *mode_text = nullptr;
    uint32_t opts = parse_options(argv, "m:", "", &mode_text);
    mode_t mode = 0666;
    if (opts & OPT_m) {
        // A mode that cannot be read must not silently give a node more open than asked for.
        if (!parse_mode_spec(mode_text, &mode))
            fatal_msg("invalid mode '%s'", mode_text);
        umask(0);
    }

    char **operands = argv + optind;
    int count = 0;
    while (operands[count])
        ++count;
    if (count < 2)
        show_usage_and_exit();
    const char *name = operands[0];
    dev_t device = 0;
    switch (operands[1][0]) {
    case 'p':
        if (count != 2)
            show_usage_and_exit();
        mode |= S_IFIFO;
        break;
    case 'c':
    case 'u':
    case 'b':
        if (count != 4)
            show_usage_and_exit();
        mode |= operands[1][0] == 'b' ? S_IFBLK : S_IFCHR;
        {
            uint32_t major_number = parse_uint_range(operands[2], 0, max_major);
            uint32_t minor_number = parse_uint_range(operands[3], 0, max_minor);
            device = device_number(major_number, minor_number);
        }
        break;
    default:
        show_usage_and_exit();
    }
    if (mknod(name, mode, device) < 0)
        fatal_errno("%s", name);
    return 0;
}
