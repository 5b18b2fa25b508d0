// netstat end to end: real sockets of every kind opened in the test's namespace (TCP listening
// and connected, UDP bound and connected, raw, over IPv4 and IPv6; Unix stream and datagram), the
// selections of the options, and fabricated tables for what real kernels never write.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "emulation.h"
#include "netconfig_support.h"

using namespace netconfig_testing;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

// Opens the sockets, prints their ephemeral ports and inodes as one line, and keeps them open
// until its standard input closes.
const char socket_script[] = R"(
import socket, os, sys
def ino(s): return os.fstat(s.fileno()).st_ino
out = {}
t = socket.socket(); t.bind(("10.9.0.1", 8080)); t.listen()
t6 = socket.socket(socket.AF_INET6); t6.bind(("fd00::1", 8081)); t6.listen()
c = socket.create_connection(("10.9.0.1", 8080)); a, _ = t.accept(); out["tcp_client"] = c.getsockname()[1]
lo = socket.socket(); lo.bind(("127.0.0.1", 8080)); lo.listen()
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("10.9.0.1", 5353))
uc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); uc.connect(("10.9.0.1", 53)); out["udp_client"] = uc.getsockname()[1]
u6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); u6.bind(("fd00::1", 5354))
r = socket.socket(socket.AF_INET, socket.SOCK_RAW, 1)
r6 = socket.socket(socket.AF_INET6, socket.SOCK_RAW, 58)
ul = socket.socket(socket.AF_UNIX); ul.bind("\0ncf-listen"); ul.listen(); out["unix_listen"] = ino(ul)
ud = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); ud.bind("\0ncf-dgram"); out["unix_dgram"] = ino(ud)
p1, p2 = socket.socketpair(); out["pair1"] = ino(p1); out["pair2"] = ino(p2)
print(" ".join("%s=%s" % kv for kv in out.items()), flush=True)
sys.stdin.read()
)";

// Keeps one set of sockets open while several netstat command lines look at them. Each test gets a
// fresh fixture, so the namespace, the directory and the facts are never shared between tests. A
// test must call with_sockets before it reads fact, because the ports and inodes it needs for its
// expected text are known only after the sockets are open.
class NetstatSockets : public ::testing::Test {
protected:
    void SetUp() override
    {
        GATEWAY_SKIP_IF_EMULATED("the host's kernel writes /proc/net's addresses in its byte order and socket types with its numbers");
        // Both ends of the pair stay in this namespace. nodad skips duplicate address detection,
        // so fd00::1 can be bound at once; while still tentative the address would refuse the
        // script's bind.
        ns.must("ip link add v0 type veth peer name v1 && ip addr add 10.9.0.1/24 dev v0 && "
                "ip link set v0 up && ip link set v1 up && ip addr add fd00::1/64 dev v0 nodad");
        dir.write("sockets.py", socket_script);
    }

    // Runs each netstat command line while the sockets are open; their outputs in order.
    std::vector<std::string> with_sockets(const std::vector<std::string> &command_lines)
    {
        std::string q = testing_support::build_path("quillon");
        // The fifo holds the sockets open. Opening it for reading blocks Python's start until the
        // shell opens descriptor 3 for writing, and the two opens release each other. Python
        // prints its facts after the last socket is made, so a non-empty facts file means that all
        // of them are ready.
        std::string script = "mkfifo " + dir / "hold" + "\n/usr/bin/python3 " + dir / "sockets.py" +
                             " < " + dir / "hold" + " > " + dir / "facts" + " &\nexec 3>" + dir / "hold" +
                             "\nwhile [ ! -s " + dir / "facts" + " ]; do sleep 0.05; done\n";
        // Output i, with errors merged, goes to the file named i. The command line is left
        // unquoted so that the shell splits it into words, the first being the applet name that
        // quillon expects.
        for (size_t i = 0; i < command_lines.size(); ++i)
            script += q + " " + command_lines[i] + " > " + dir / std::to_string(i) + " 2>&1\n";
        // Closing descriptor 3 ends Python's standard input, so it exits and its sockets close;
        // without this the wait would never return. The wait itself yields status 0, so a failing
        // netstat shows up in its saved output and not in must.
        script += "exec 3>&-\nwait\n";
        ns.must(script);
        std::istringstream facts(dir.read("facts"));
        std::string word;
        // A word such as "tcp_client=40112" is split at the equals sign, giving fact["tcp_client"]
        // the value "40112".
        while (facts >> word)
            fact[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
        std::vector<std::string> outputs;
        for (size_t i = 0; i < command_lines.size(); ++i)
            outputs.push_back(dir.read(std::to_string(i)));
        return outputs;
    }

    Namespace ns;
    TempDir dir;
    // Filled by with_sockets. Indexing with a name the script did not print adds an empty string
    // instead of failing.
    std::map<std::string, std::string> fact;
};

// The lines of a listing, sorted (the kernel's hash order is not the tests' business).
std::vector<std::string> sorted_lines(const std::string &text)
{
    // Duplicates are kept, so a row printed twice still makes a comparison fail.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Exact comparison is possible because /proc/net shows only this namespace's sockets, and abstract
// Unix names such as @ncf-listen belong to the namespace too.
TEST_F(NetstatSockets, AllSocketsNumeric)
{
    auto out = with_sockets({"netstat -an"});
    std::string tcp_client = fact["tcp_client"], udp_client = fact["udp_client"];
    std::string expected =
        "Active Internet connections (servers and established)\n"
        "Proto Recv-Q Send-Q Local Address           Foreign Address         State\n"
        "tcp        0      0 10.9.0.1:8080           0.0.0.0:*               LISTEN      \n"
        "tcp        0      0 127.0.0.1:8080          0.0.0.0:*               LISTEN      \n"
        "tcp        0      0 10.9.0.1:8080           10.9.0.1:" + tcp_client + "          ESTABLISHED \n"
        "tcp        0      0 10.9.0.1:" + tcp_client + "          10.9.0.1:8080           ESTABLISHED \n"
        "tcp        0      0 fd00::1:8081            :::*                    LISTEN      \n"
        "udp        0      0 10.9.0.1:5353           0.0.0.0:*                           \n"
        "udp        0      0 10.9.0.1:" + udp_client + "          10.9.0.1:53             ESTABLISHED \n"
        "udp        0      0 fd00::1:5354            :::*                                \n"
        "raw        0      0 0.0.0.0:1               0.0.0.0:*               7           \n"
        "raw        0      0 :::58                   :::*                    7           \n"
        "Active UNIX domain sockets (servers and established)\n"
        "Proto RefCnt Flags       Type       State         I-Node Path\n"
        "unix  3      [ ]         STREAM     CONNECTED     " + fact["pair1"] + " \n"
        "unix  3      [ ]         STREAM     CONNECTED     " + fact["pair2"] + " \n"
        "unix  2      [ ]         DGRAM                    " + fact["unix_dgram"] + " @ncf-dgram\n"
        "unix  2      [ ACC ]     STREAM     LISTENING     " + fact["unix_listen"] + " @ncf-listen\n";
    // Sorting mixes titles with rows, so this proves which lines are present but not their order.
    EXPECT_EQ(sorted_lines(out[0]), sorted_lines(expected)) << out[0];
    // The section titles come before their rows.
    EXPECT_EQ(out[0].rfind("Active Internet connections (servers and established)\nProto", 0), 0u);
}

TEST_F(NetstatSockets, SelectionsOfTheOptions)
{
    // Indexes into out follow this list, from 0 for "-n" to 5 for "-lnW". All six look at the same
    // open sockets, so one set of ports and inodes serves every comparison. The unconnected Unix
    // datagram socket counts as a non-listening one: it appears for "-n" and not for "-ln".
    auto out = with_sockets({"netstat -n", "netstat -ln", "netstat -tn", "netstat -x", "netstat -uwn", "netstat -lnW"});
    std::string tcp_client = fact["tcp_client"], udp_client = fact["udp_client"];
    // Without options: connected sockets only, of every kind.
    EXPECT_EQ(sorted_lines(out[0]),
              sorted_lines("Active Internet connections (w/o servers)\n"
                           "Proto Recv-Q Send-Q Local Address           Foreign Address         State\n"
                           "tcp        0      0 10.9.0.1:8080           10.9.0.1:" + tcp_client + "          ESTABLISHED \n"
                           "tcp        0      0 10.9.0.1:" + tcp_client + "          10.9.0.1:8080           ESTABLISHED \n"
                           "udp        0      0 10.9.0.1:" + udp_client + "          10.9.0.1:53             ESTABLISHED \n"
                           "Active UNIX domain sockets (w/o servers)\n"
                           "Proto RefCnt Flags       Type       State         I-Node Path\n"
                           "unix  3      [ ]         STREAM     CONNECTED     " + fact["pair1"] + " \n"
                           "unix  3      [ ]         STREAM     CONNECTED     " + fact["pair2"] + " \n"
                           "unix  2      [ ]         DGRAM                    " + fact["unix_dgram"] + " @ncf-dgram\n"))
        << out[0];
    // -l: listening only; TCP by its remote port 0, UDP and raw by an all-zero remote address.
    EXPECT_EQ(sorted_lines(out[1]),
              sorted_lines("Active Internet connections (only servers)\n"
                           "Proto Recv-Q Send-Q Local Address           Foreign Address         State\n"
                           "tcp        0      0 10.9.0.1:8080           0.0.0.0:*               LISTEN      \n"
                           "tcp        0      0 127.0.0.1:8080          0.0.0.0:*               LISTEN      \n"
                           "tcp        0      0 fd00::1:8081            :::*                    LISTEN      \n"
                           "udp        0      0 10.9.0.1:5353           0.0.0.0:*                           \n"
                           "udp        0      0 fd00::1:5354            :::*                                \n"
                           "raw        0      0 0.0.0.0:1               0.0.0.0:*               7           \n"
                           "raw        0      0 :::58                   :::*                    7           \n"
                           "Active UNIX domain sockets (only servers)\n"
                           "Proto RefCnt Flags       Type       State         I-Node Path\n"
                           "unix  2      [ ACC ]     STREAM     LISTENING     " + fact["unix_listen"] + " @ncf-listen\n"))
        << out[1];
    // -t: TCP rows and no Unix section; -x: the Unix section alone.
    EXPECT_EQ(out[2].find("udp"), std::string::npos);
    EXPECT_EQ(out[2].find("UNIX"), std::string::npos);
    // Guards the two absence checks above, which empty output would also pass.
    EXPECT_NE(out[2].find("ESTABLISHED"), std::string::npos);
    EXPECT_EQ(out[3].rfind("Active UNIX domain sockets (w/o servers)\n", 0), 0u) << out[3];
    EXPECT_EQ(out[3].find("Internet"), std::string::npos);
    EXPECT_EQ(out[4].find("tcp "), std::string::npos);
    // The connected UDP socket provides this row; the raw sockets have no remote address and so
    // are not listed without -l or -a.
    EXPECT_NE(out[4].find("udp "), std::string::npos);
    // -W: the wide columns.
    EXPECT_NE(out[5].find("\nProto Recv-Q Send-Q Local Address" + std::string(39, ' ') + "Foreign Address" +
                          std::string(37, ' ') + "State\n"),
              std::string::npos)
        << out[5];
    EXPECT_NE(out[5].find("tcp        0      0 10.9.0.1:8080" + std::string(39, ' ') + "0.0.0.0:*" +
                          std::string(43, ' ') + "LISTEN      \n"),
              std::string::npos)
        << out[5];
}

TEST_F(NetstatSockets, ServiceNamesWithoutNumericOutput)
{
    auto out = with_sockets({"netstat -lt"});
    EXPECT_NE(out[0].find("tcp        0      0 localhost:http-alt      0.0.0.0:*               LISTEN      \n"), std::string::npos) << out[0];
}

// First line of the fabricated TCP table; netstat passes over it without a warning.
const char tcp_heading[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Needs no sockets and so no fixture. The addresses are written in this CPU's own byte order,
// which lets the test run under emulation as well.
TEST(NetstatTables, HostileAndMissingTables)
{
    const std::string one = proc_net_ipv4("127.0.0.1"), two = proc_net_ipv4("127.0.0.2");
    // Only row 0 is well formed. Its ports 0050 and 1F90 are 80 and 8080, its state 0C is 12, past
    // the states netstat names, and its queues are sent then received, so 3 and 4 print as Recv-Q
    // 4 and Send-Q 3. The others are cut short, have a nine-digit address, have one of 400 digits,
    // are plain text, or are empty: five bad lines, five warnings.
    std::string tcp = std::string(tcp_heading) +
                      "   0: " + one + ":0050 " + two + ":1F90 0C 00000003:00000004 00:00000000 00000000     0        0 7 1\n"
                      "   1: " + one + ":0050\n"
                      "   2: " + one + "0:0050 " + two + ":1F90 01 0:0 00:0 0 0 0 7\n"
                      "   3: " + std::string(400, 'F') + ":0050 " + two + ":1F90 01 0:0 00:0 0 0 0 7\n"
                      "garbage\n\n";
    std::string unix_table = "Num       RefCount Protocol Flags    Type St Inode Path\n"
                             "0000000000000000: 00000002 00000001 00060000 0009 07 42 /run/x\n"
                             "0000000000000000: 00000002\n\n";
    // Just two tables exist, so tcp6, udp, udp6, raw and raw6 are missing. Each costs one message,
    // and the exit status stays 0.
    RunResult r = run_with_proc_net({{"tcp", tcp}, {"unix", unix_table}}, {"netstat", "-an"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Active Internet connections (servers and established)\n"
              "Proto Recv-Q Send-Q Local Address           Foreign Address         State\n"
              "tcp        4      3 127.0.0.1:80            127.0.0.2:8080          UNKNOWN     \n"
              "Active UNIX domain sockets (servers and established)\n"
              "Proto RefCnt Flags       Type       State         I-Node Path\n"
              "??    2      [ W N ]     UNKNOWN    UNKNOWN           42 /run/x\n");
    // Messages follow the order in which the tables are read, with Unix last. The Unix complaint
    // quotes the offending line, unlike the TCP warnings.
    EXPECT_EQ(r.err,
              "netstat: warning, got bogus tcp line\n"
              "netstat: warning, got bogus tcp line\n"
              "netstat: warning, got bogus tcp line\n"
              "netstat: warning, got bogus tcp line\n"
              "netstat: warning, got bogus tcp line\n"
              "netstat: no support for 'AF INET6 (tcp)' on this system\n"
              "netstat: no support for 'AF INET (udp)' on this system\n"
              "netstat: no support for 'AF INET6 (udp)' on this system\n"
              "netstat: no support for 'AF INET (raw)' on this system\n"
              "netstat: no support for 'AF INET6 (raw)' on this system\n"
              "netstat: got bogus unix line '0000000000000000: 00000002'\n");
}

}  // namespace
