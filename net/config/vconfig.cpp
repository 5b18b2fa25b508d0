// vconfig: create and remove 802.1Q VLAN devices and set their options through SIOCSIFVLAN, plus
// the gateway's own command 10, which hands a packet-mark-to-priority value to its kernel.
#include "runtime/applets.h"
#include "runtime/runtime.h"

#include <cstring>
#include <strings.h>

#include <fcntl.h>

#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <sys/socket.h>

namespace {

// One row per command. The code is passed on unchanged as request.cmd, and argc must match
// exactly, so a row also fixes which argv entries the later code may read.
struct vlan_command {
    const char *word;
    int code;
    int argc;   // the whole argument count: applet name and command word included
};

constexpr int nfmark_to_priority_cmd = 10;

// In the order they are searched.
constexpr vlan_command commands[] = {
    {"add", ADD_VLAN_CMD, 4},
    {"rem", DEL_VLAN_CMD, 3},
    {"set_name_type", SET_VLAN_NAME_TYPE_CMD, 3},
    {"set_flag", SET_VLAN_FLAG_CMD, 5},
    {"set_egress_map", SET_VLAN_EGRESS_PRIORITY_CMD, 5},
    {"set_ingress_map", SET_VLAN_INGRESS_PRIORITY_CMD, 5},
    {"nfmark_to_priority", nfmark_to_priority_cmd, 4},
};
// The table uses the header's names, so a header with other values would still compile without
// this check, and the request would then ask the kernel for a different operation.
static_assert(ADD_VLAN_CMD == 0 && DEL_VLAN_CMD == 1 && SET_VLAN_INGRESS_PRIORITY_CMD == 2 &&
              SET_VLAN_EGRESS_PRIORITY_CMD == 3 && SET_VLAN_NAME_TYPE_CMD == 6 &&
              SET_VLAN_FLAG_CMD == 7, "the kernel's VLAN command codes");

// Indexed by the kernel's name-type number.
constexpr const char *name_types[] = {"VLAN_PLUS_VID", "DEV_PLUS_VID", "VLAN_PLUS_VID_NO_PAD",
                                      "DEV_PLUS_VID_NO_PAD"};
// The position found in name_types is sent to the kernel as it stands, so the strings must not be
// reordered. DEV_PLUS_VID at index 1, for example, has to stay VLAN_NAME_TYPE_RAW_PLUS_VID.
static_assert(VLAN_NAME_TYPE_RAW_PLUS_VID == 1 && VLAN_NAME_TYPE_PLUS_VID_NO_PAD == 2 &&
              VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD == 3, "name types by their kernel numbers");

constexpr size_t vlan_if_name_limit = 16;   // IFNAMSIZ

// Matches whole words without regard to case, so "ADD" finds "add" but "ad" finds nothing. The
// result points into the constant table and is null for an unknown word.
const vlan_command *find_command(const char *word)
{
    for (const auto &c : commands)
        if (strcasecmp(c.word, word) == 0)
            return &c;
    return nullptr;
}

}  // namespace

int vconfig_main(int argc, char **argv)
{
    if (argc < 3)
        show_usage_and_exit();
    // Without VLAN support in the kernel the run ends here, with the open's message.
    open_or_die("/proc/net/vlan/config", O_RDONLY);

    const vlan_command *command = find_command(argv[1]);
    // The exact count is what makes argv[3] and argv[4] readable below: "vconfig add eth0 5" has
    // argc 4, while set_flag and the two maps need 5.
    if (!command || argc != command->argc)
        show_usage_and_exit();

    vlan_ioctl_args request;
    // Each command fills only some of the fields, and rem sets nothing but the code and the device
    // name, so the rest must reach the kernel as zeros.
    memset(&request, 0, sizeof request);
    request.cmd = command->code;
    if (command->code == SET_VLAN_NAME_TYPE_CMD) {
        int found = -1;
        for (size_t i = 0; i < std::size(name_types); ++i)
            if (strcasecmp(name_types[i], argv[2]) == 0)
                found = int(i);
        if (found < 0)
            show_usage_and_exit();
        request.u.name_type = unsigned(found);
    } else {
        // At most 15 characters pass, which with the terminator make 16 bytes, so the unchecked
        // strcpy below depends on this test.
        if (strlen(argv[2]) >= vlan_if_name_limit)
            fatal_msg("if_name >= %d chars", int(vlan_if_name_limit));
        strcpy(request.device1, argv[2]);
        switch (command->code) {
        case SET_VLAN_FLAG_CMD:
            request.u.flag = parse_uint_range(argv[3], 0, 1);
            // The flag number already occupies the union u, so the second number travels in
            // vlan_qos, as it does for the priority maps.
            request.vlan_qos = static_cast<short>(parse_uint_range(argv[4], 0, 7));
            break;
        case ADD_VLAN_CMD:
            // A VLAN ID is a 12-bit field, hence the upper bound of 4095.
            request.u.VID = int(parse_uint_range(argv[3], 0, 4095));
            break;
        case nfmark_to_priority_cmd:
            request.u.skb_priority = parse_uint_range(argv[3], 0, 29);
            break;
        case SET_VLAN_INGRESS_PRIORITY_CMD:
        case SET_VLAN_EGRESS_PRIORITY_CMD:
            request.u.skb_priority = parse_uint(argv[3]);
            // The 802.1Q priority has three bits, so it ends at 7, while the packet priority it is
            // paired with may be any value parse_uint accepts.
            request.vlan_qos = static_cast<short>(parse_uint_range(argv[4], 0, 7));
            break;
        default:   // rem
            break;
        }
    }
    // No traffic passes over this socket; the ioctl merely needs a socket descriptor to reach the
    // kernel's network code.
    int fd = socket_or_die(AF_INET, SOCK_STREAM, 0);
    ioctl_or_die_fmt(fd, SIOCSIFVLAN, &request, "ioctl error for %s", argv[1]);
    return 0;
}
