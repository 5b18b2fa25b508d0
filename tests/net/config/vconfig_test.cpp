// vconfig on a real kernel with 802.1Q support: Debian's kernel booted under qemu with 8021q and
// dummy loaded (this host's kernel has neither). VLANs are created on dummy0, their maps and flags
// set, name types switched and the devices removed, each step read back through /proc/net/vlan;
// interface requests on the dummy and tunnel devices this host lacks.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "netconfig_support.h"
#include "vm.h"

using namespace testing_support;

namespace {

// Every step prints "== words", its output, "status N".
const char guest_script[] = R"(#!/bin/sh
step() { echo "== $*"; "$@" 2>&1; echo "status $?"; }
step vconfig add dummy0 5
step vconfig set_egress_map dummy0.5 3 5
step vconfig set_ingress_map dummy0.5 2 4
step vconfig set_flag dummy0.5 1 0
step cat /proc/net/vlan/config
step cat /proc/net/vlan/dummy0.5
step ifconfig dummy0.5
step vconfig set_flag dummy0.5 1 1
step cat /proc/net/vlan/dummy0.5
step vconfig set_name_type vlan_plus_vid
step vconfig ADD dummy0 7
step vconfig set_name_type DEV_PLUS_VID
step vconfig Add dummy0 8
step cat /proc/net/vlan/config
step vconfig nfmark_to_priority dummy0.5 30
step vconfig nfmark_to_priority dummy0.5 29
step vconfig add dummy0 4096
step vconfig add dummy0 4095
step vconfig rem dummy0.5 extra
step vconfig add abcdefghijklmnop 5
step vconfig add lo 5
step vconfig set_flag dummy0.5 2 0
step vconfig set_flag dummy0.5 1 8
step vconfig set_name_type other
step vconfig frob dummy0 5
step vconfig rem vlan0007
step vconfig rem dummy0.0008
step vconfig rem dummy0.5
step vconfig rem dummy0.5
step cat /proc/net/vlan/config
step ifconfig dummy0 hw ether 02:00:00:00:00:42 mtu 1400 up
step ifconfig dummy0 irq 5
step ifconfig sit0
)";

// Boots the virtual machine once for the whole suite, cuts its output into steps and lets the
// tests compare them. The guest does all its work before the first test body starts, so the tests
// only read a record: their order does not matter, but the order of the lines in guest_script
// does.
class VlanMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        VmSpec spec;
        std::string q = build_path("quillon");
        spec.files = {vm_host_shell, q + ":/bin/quillon"};
        spec.links = {"/bin/vconfig:quillon", "/bin/ifconfig:quillon", "/bin/cat:quillon"};
        spec.modules = {"8021q", "dummy", "sit"};
        spec.script = guest_script;
        // The result is kept, not checked here: SetUp reads its status before each test and
        // decides between skipping and failing.
        boot = new RunResult(run_vm(spec));
        std::istringstream in(boot->out);
        std::string line, current;
        std::map<std::string, int> runs;
        while (std::getline(in, line)) {
            if (line.rfind("== ", 0) == 0) {
                // A step run again keeps each output, the second under "#2" and so on.
                std::string words = line.substr(3);
                int seen = ++runs[words];
                // The third cat /proc/net/vlan/config is thus stored as "cat /proc/net/vlan/config
                // #3", and a test has to ask for it by that key.
                current = seen == 1 ? words : words + " #" + std::to_string(seen);
                steps[current] = "";
            } else {
                // Lines printed before the first step collect under the empty key, where no test
                // looks. The last line of a finished step is its status, which the tests compare
                // along with the output.
                steps[current] += line + "\n";
            }
        }
    }
    static void TearDownTestSuite()
    {
        delete boot;
        boot = nullptr;
        steps.clear();
    }
    void SetUp() override
    {
        // Status 77 has to be handled before the assertion, which would turn the skip into a
        // failure.
        if (boot->status == 77)
            GTEST_SKIP() << boot->err;
        ASSERT_EQ(boot->status, 0) << boot->err;
    }
    // Looking up with count() first keeps operator[] from adding an empty entry for unknown words;
    // the text returned instead matches no expectation and names the cause.
    static std::string step(const std::string &words) { return steps.count(words) ? steps[words] : "(not run)\n"; }

    static RunResult *boot;
    static std::map<std::string, std::string> steps;
};

RunResult *VlanMachine::boot = nullptr;
std::map<std::string, std::string> VlanMachine::steps;

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// VLAN 5 is made on dummy0, changed and removed. The first read of its file follows set_flag 1 0
// and the second follows set_flag 1 1, so REORDER_HDR must go from 0 to 1 between them.
TEST_F(VlanMachine, AddSetMapsAndFlagsThenRemove)
{
    EXPECT_EQ(step("vconfig add dummy0 5"), "status 0\n");
    EXPECT_EQ(step("vconfig set_egress_map dummy0.5 3 5"), "status 0\n");
    EXPECT_EQ(step("vconfig set_ingress_map dummy0.5 2 4"), "status 0\n");
    EXPECT_EQ(step("vconfig set_flag dummy0.5 1 0"), "status 0\n");
    EXPECT_TRUE(contains(step("cat /proc/net/vlan/config"), "dummy0.5       | 5  | dummy0\n"))
        << step("cat /proc/net/vlan/config");
    std::string device = step("cat /proc/net/vlan/dummy0.5");
    EXPECT_TRUE(contains(device, "VID: 5\t REORDER_HDR: 0 ")) << device;
    EXPECT_TRUE(contains(device, " EGRESS priority mappings: 3:5 \n")) << device;
    // The kernel keeps the ingress map by VLAN priority: QoS 4 carries skb priority 2.
    EXPECT_TRUE(contains(device, "INGRESS priority mappings: 0:0  1:0  2:0  3:0  4:2  5:0  6:0 7:0\n")) << device;
    EXPECT_TRUE(contains(step("cat /proc/net/vlan/dummy0.5 #2"), "REORDER_HDR: 1 "));
    EXPECT_TRUE(contains(step("ifconfig dummy0.5"), "dummy0.5  Link encap:Ethernet  HWaddr "))
        << step("ifconfig dummy0.5");

    EXPECT_EQ(step("vconfig rem dummy0.5"), "status 0\n");
    EXPECT_EQ(step("vconfig rem dummy0.5 #2"), "vconfig: ioctl error for rem: No such device\nstatus 1\n");
    // Just the heading is left, which also shows that the two VLANs of the name type test are
    // gone.
    EXPECT_EQ(step("cat /proc/net/vlan/config #3"),
              "VLAN Dev name\t | VLAN ID\nName-Type: VLAN_NAME_TYPE_RAW_PLUS_VID\nstatus 0\n");
}

// The name type set last decides the name of the next VLAN: vlan_plus_vid makes vlan0007 from 7,
// and DEV_PLUS_VID makes dummy0.0008 from 8, both padded to four digits. The kernel reports the
// second type as RAW_PLUS_VID.
TEST_F(VlanMachine, NameTypesAndCommandWordsInAnyCase)
{
    EXPECT_EQ(step("vconfig set_name_type vlan_plus_vid"), "status 0\n");
    EXPECT_EQ(step("vconfig ADD dummy0 7"), "status 0\n");
    EXPECT_EQ(step("vconfig set_name_type DEV_PLUS_VID"), "status 0\n");
    EXPECT_EQ(step("vconfig Add dummy0 8"), "status 0\n");
    std::string config = step("cat /proc/net/vlan/config #2");
    EXPECT_TRUE(contains(config, "Name-Type: VLAN_NAME_TYPE_RAW_PLUS_VID\n")) << config;
    EXPECT_TRUE(contains(config, "vlan0007       | 7  | dummy0\n")) << config;
    EXPECT_TRUE(contains(config, "dummy0.0008    | 8  | dummy0\n")) << config;
    EXPECT_EQ(step("vconfig rem vlan0007"), "status 0\n");
    EXPECT_EQ(step("vconfig rem dummy0.0008"), "status 0\n");
}

// Two kinds of refusal: a range message comes from the program before any request, and an ioctl
// message carries the kernel's answer. 4096 fails the program's 0..4095 check, while 4095 passes
// it and is turned down by the kernel, whose highest VLAN number is 4094.
TEST_F(VlanMachine, RangesCountsAndKernelRefusals)
{
    const std::string usage_start = "Quillon";
    EXPECT_EQ(step("vconfig nfmark_to_priority dummy0.5 30"), "vconfig: number 30 is not in 0..29 range\nstatus 1\n");
    // A stock kernel has no command 10: the request reaches it and is refused.
    EXPECT_EQ(step("vconfig nfmark_to_priority dummy0.5 29"),
              "vconfig: ioctl error for nfmark_to_priority: Operation not supported\nstatus 1\n");
    EXPECT_EQ(step("vconfig add dummy0 4096"), "vconfig: number 4096 is not in 0..4095 range\nstatus 1\n");
    EXPECT_EQ(step("vconfig add dummy0 4095"), "vconfig: ioctl error for add: Numerical result out of range\nstatus 1\n");
    EXPECT_EQ(step("vconfig add abcdefghijklmnop 5"), "vconfig: if_name >= 16 chars\nstatus 1\n");
    EXPECT_EQ(step("vconfig add lo 5"), "vconfig: ioctl error for add: Operation not supported\nstatus 1\n");
    EXPECT_EQ(step("vconfig set_flag dummy0.5 2 0"), "vconfig: number 2 is not in 0..1 range\nstatus 1\n");
    EXPECT_EQ(step("vconfig set_flag dummy0.5 1 8"), "vconfig: number 8 is not in 0..7 range\nstatus 1\n");
    for (const char *usage : {"vconfig rem dummy0.5 extra", "vconfig set_name_type other", "vconfig frob dummy0 5"}) {
        std::string out = step(usage);
        // rfind with position 0 looks just at the start of the text, so this asks whether the
        // output begins with the usage display; the script sent standard error to the same stream.
        EXPECT_EQ(out.rfind(usage_start, 0), 0u) << usage << "\n" << out;
        EXPECT_TRUE(contains(out, "\nstatus 1\n")) << usage;
    }
}

// The first 42 characters of the sit0 output are the first line with its newline and the six
// blanks that start the second, so an HWaddr after the link type would break the match.
TEST_F(VlanMachine, InterfaceRequestsOnDummyAndTunnelDevices)
{
    EXPECT_EQ(step("ifconfig dummy0 hw ether 02:00:00:00:00:42 mtu 1400 up"), "status 0\n");
    EXPECT_EQ(step("ifconfig dummy0 irq 5"), "ifconfig: SIOCSIFMAP: Operation not supported\nstatus 1\n");
    // An IPv6-in-IPv4 tunnel hides its all-zero address.
    EXPECT_EQ(step("ifconfig sit0").substr(0, 42), "sit0      Link encap:IPv6-in-IPv4  \n      ")
        << step("ifconfig sit0");
}

TEST(VconfigHost, KernelWithoutVlansAndUsage)
{
    // This host's kernel has no 802.1Q support: the run ends at the table it cannot open.
    netconfig_testing::Namespace ns;
    // The interface eth0 need not exist: the VLAN table is opened before the request is made, and
    // that is where the run ends.
    RunResult r = ns.quillon({"vconfig", "add", "eth0", "5"});
    if (r.status == 0)
        GTEST_SKIP() << "this kernel has VLANs";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vconfig: can't open '/proc/net/vlan/config': No such file or directory\n");
    r = ns.quillon({"vconfig", "add"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Quillon", 0), 0u) << r.err;
}

}  // namespace
