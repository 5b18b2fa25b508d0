// ftpget and ftpput end to end against pyftpdlib (passive mode over IPv4 and IPv6, REST, SIZE,
// ABOR) and a fault server of our own (malformed passive replies, multi-line replies, 426 then
// 226 after ABOR, silence). Files are compared byte for byte on both sides.
#include "transfer_world.h"

#include <sys/stat.h>

using namespace testing_support;

namespace {

// Runs the FTP client commands against local servers and judges them by exit status, messages and
// the files left behind. The main fixture first fills the server's directory with known files; a
// test then starts one of the two servers, runs a command and compares bytes. Range cases and
// refused command lines are tables run through parameterized suites, and the command-line suite
// starts no server at all. Helpers join argument lists, so a case spells out just what differs
// from the shared login.
bool contains(const std::string &haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string::npos;
}

// Good credentials and the port that most tests use. Cases that need a wrong password, another
// user or another port write out their own options instead.
std::vector<std::string> login = {"-u", "ftpu", "-p", "ftpp", "-P", "2121"};

// Takes the first list by value, so appending never changes the shared login. Nested calls keep
// the arguments in reading order, which lets the host stay last.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

class FtpTransfer : public TransferWorld {
protected:
    void SetUp() override
    {
        TransferWorld::SetUp();
        // A skip in the base class just returns from the base SetUp, so it has to be checked again
        // here; otherwise the lines below would write into a world that was not prepared.
        if (IsSkipped())
            return;
        // Exactly 1000 bytes: the range and size-limit cases count on this length.
        content = pattern_bytes(1000, 3);
        write_file(docroot() + "/f.bin", content);
        mkdir((docroot() + "/pub").c_str(), 0755);
        mkdir((docroot() + "/pub/dir").c_str(), 0755);
        write_file(docroot() + "/pub/dir/deep.bin", content);
        write_file(docroot() + "/empty", "");
        // 3 MiB, with another pattern argument than the small file.
        big = pattern_bytes(3 << 20, 5);
        write_file(docroot() + "/big.bin", big);
    }
    std::string content, big;
};

TEST_F(FtpTransfer, DownloadsOverBothFamilies)
{
    start_ftp_server();
    for (const char *host : {"127.0.0.1", "::1"}) {
        // An absolute path, a bare name, a nested path and a large file, each fetched over both
        // address families.
        for (const char *remote : {"/f.bin", "f.bin", "/pub/dir/deep.bin", "big.bin"}) {
            // Removes the previous round's output, so a run that writes nothing cannot pass on an
            // old file.
            unlink(path("out").c_str());
            RunResult r = run("ftpget", with(login, {"-g", "-r", remote, "-l", path("out"), host}));
            EXPECT_EQ(r.out, std::string("The IP is [") + host + "]\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0) << host << " " << remote;
            // Of the four names just big.bin contains "big"; the other three all hold the small
            // content, the nested copy included.
            std::string want = std::string(remote).find("big") != std::string::npos ? big : content;
            EXPECT_TRUE(read_file(path("out")) == want) << host << " " << remote;
        }
    }
}

TEST_F(FtpTransfer, VerboseFromABoundAddressToAGivenServer)
{
    start_ftp_server();
    // With -A the connection goes to the given address and gw.example is merely shown in the
    // progress line, so the name never has to resolve. -B sets the local address, which the
    // server's log must show as the peer further down.
    RunResult r = run("ftpget", with(login, {"-v", "-g", "-B", "127.0.0.7", "-A", "127.0.0.1", "-r",
                                             "pub/dir/deep.bin", "-l", path("v"), "gw.example"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "The IP is [127.0.0.1]\nConnecting to gw.example (127.0.0.1:2121)\n");
    EXPECT_TRUE(contains(r.err, "ftpget: cmd USER ftpu\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "ftpget: cmd PASS ********\n")) << r.err;
    // This search is meaningful because neither the user name "ftpu" nor the "ftpget:" prefix
    // contains the password's text.
    EXPECT_FALSE(contains(r.err, "ftpp")) << "the password was shown: " << r.err;
    // The remote path is split at its last slash: the directory goes into CWD and the final name
    // into RETR.
    EXPECT_TRUE(contains(r.err, "ftpget: cmd CWD pub/dir\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "ftpget: cmd RETR deep.bin\n")) << r.err;
    EXPECT_TRUE(read_file(path("v")) == content);
    EXPECT_TRUE(contains(read_file(path("ftp.log")), "127.0.0.7:")) << read_file(path("ftp.log"));
}

// One range request with its expected outcome. The start and length describe the slice of the
// 1000-byte file and are read only when the expected status is 0.
struct FtpRangeCase {
    std::vector<std::string> args;
    int status;
    size_t start, length;
};

class FtpRanges : public FtpTransfer, public ::testing::WithParamInterface<FtpRangeCase> {};

TEST_P(FtpRanges, ExactBytesOrRefusal)
{
    start_ftp_server();
    const FtpRangeCase &c = GetParam();
    // The remote file, local file and host are the same for every case; the case adds only its -b
    // and -e options in front of them.
    RunResult r = run("ftpget", with(login, with(c.args, {"-g", "-r", "f.bin", "-l", path("r"),
                                                          "127.0.0.1"})));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        EXPECT_TRUE(read_file(path("r")) == content.substr(c.start, c.length))
            << read_file(path("r")).size() << " bytes";
    } else {
        EXPECT_TRUE(contains(r.err, "unexpected server response to SIZE")) << r.err;
    }
}

// -b is an offset from the start and -e is a length, not an end position: -b 100 -e 50 gives bytes
// 100 to 149. With -e alone the bytes come from the end, 1000 - 50 = 950 onwards; with -b alone
// the range runs to the end, 1000 - 990 = 10 bytes. A start of 951 with length 50 needs 1001 bytes
// and is refused.
INSTANTIATE_TEST_SUITE_P(Ranges, FtpRanges, ::testing::Values(
    FtpRangeCase{{"-b", "100", "-e", "50"}, 0, 100, 50},
    FtpRangeCase{{"-e", "50"}, 0, 950, 50},
    FtpRangeCase{{"-b", "990"}, 0, 990, 10},
    FtpRangeCase{{"-b", "0", "-e", "1000"}, 0, 0, 1000},
    FtpRangeCase{{"-b", "999", "-e", "1"}, 0, 999, 1},
    // The range runs one byte past the end, or starts there: refused before RETR.
    FtpRangeCase{{"-b", "951", "-e", "50"}, 242, 0, 0},
    FtpRangeCase{{"-b", "1000"}, 242, 0, 0},
    FtpRangeCase{{"-b", "5000"}, 242, 0, 0},
    FtpRangeCase{{"-e", "1001"}, 242, 0, 0}));

TEST_F(FtpTransfer, RangeInsideALargeFileAbortsTheRest)
{
    start_ftp_server();
    // Wants bytes 1000 to 5999 of 3 MiB, so the client has its range long before the file ends.
    // Status 0 shows that stopping early does not count as a failed transfer.
    RunResult r = run("ftpget", with(login, {"-g", "-b", "1000", "-e", "5000", "-r", "big.bin",
                                             "-l", path("r"), "127.0.0.1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(path("r")) == big.substr(1000, 5000));
}

TEST_F(FtpTransfer, Uploads)
{
    start_ftp_server();
    write_file(path("up.bin"), big);
    write_file(path("empty"), "");
    RunResult r = run("ftpput", with(login, {"-l", path("up.bin"), "-r", "/pub/up.bin",
                                             "127.0.0.1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(docroot() + "/pub/up.bin") == big);

    // Without -r the remote name is the local file's; ftpget without -g uploads too.
    r = run("ftpget", with(login, {"-l", path("empty"), "::1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((docroot() + "/empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // From standard input.
    RunOptions options;
    // The options carry the child's standard input and environment, so this run goes through
    // run_quillon, which takes the command name as the first argument.
    options.input = "from stdin\n";
    options.env = {"PATH=/usr/bin:/bin"};
    r = run_quillon(with({"ftpput"}, with(login, {"-l", "-", "-r", "pub/in.txt", "127.0.0.1"})),
                    options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(docroot() + "/pub/in.txt"), "from stdin\n");
}

TEST_F(FtpTransfer, RefusalsAndTheirStatuses)
{
    start_ftp_server();
    // The err text is a prefix to match, not the whole output; an empty one matches anything, and
    // then the status alone is checked.
    struct Case { std::vector<std::string> args; int status; std::string err; };
    // The status depends on the step that fails: a refused password gives 244, a failed CWD 243, a
    // failed RETR 242 and a refused connection 241. The size limit is inclusive: for the 1000-byte
    // file -m 999 is refused and -m 1000 succeeds.
    const Case cases[] = {
        {{"-u", "ftpu", "-p", "bad", "-P", "2121", "-g", "-r", "f.bin", "-l", path("x"),
          "127.0.0.1"},
         244, "ftpget: unexpected server response to PASS: 530 Authentication failed."},
        {with(login, {"-g", "-r", "none.bin", "-l", path("x"), "127.0.0.1"}), 242,
         "ftpget: unexpected server response to RETR: 550"},
        {with(login, {"-g", "-r", "nodir/f.bin", "-l", path("x"), "127.0.0.1"}), 243,
         "ftpget: unexpected server response to CWD: 550"},
        {with(login, {"-g", "-r", "empty", "-l", path("x"), "127.0.0.1"}), 243, ""},
        {with(login, {"-g", "-m", "999", "-r", "f.bin", "-l", path("x"), "127.0.0.1"}), 242,
         "ftpget: File too big\n\n"},
        {with(login, {"-g", "-m", "1000", "-r", "f.bin", "-l", path("x"), "127.0.0.1"}), 0, ""},
        {with(login, {"-g", "-r", "f.bin", "-l", path("nodir/x"), "127.0.0.1"}), 242,
         "ftpget: can't open '" + path("nodir/x") + "'"},
        {with(login, {"-l", path("missing"), "127.0.0.1"}), 242,
         "ftpget: can't open '" + path("missing") + "'"},
        {{"-P", "2122", "-g", "-r", "f.bin", "-l", path("x"), "127.0.0.1"}, 241,
         "ftpget: cannot connect to remote host (127.0.0.1): Connection refused\n"},
        {with(login, {"-g", "-r", "f.bin", "-l", path("x"), "nosuch.invalid"}), 243, ""},
    };
    for (const Case &c : cases) {
        RunResult r = run("ftpget", c.args);
        EXPECT_EQ(r.status, c.status) << c.args[c.args.size() - 3];
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    }
}

TEST_F(FtpTransfer, FaultServer)
{
    start_fault_ftp("127.0.0.1", 2121);
    const std::string body = fault_body();
    // The user name selects the server's misbehaviour, so one running server serves all the cases.
    // Unlike the refusals above, err is compared here in full.
    struct Case { std::string user; std::vector<std::string> args; int status; std::string err; };
    // The short-data user is tried both for a whole file and for a range, since a transfer that
    // ends early must give 243 either way.
    const Case cases[] = {
        {"bad-227", {"-g", "-r", "f"}, 243,
         "ftpget: unexpected server response to PASV: 227 Entering Passive Mode\n"},
        {"abort-426", {"-g", "-b", "10", "-e", "20", "-r", "f"}, 0, ""},
        {"short-data", {"-g", "-r", "f"}, 243, ""},
        {"short-data", {"-g", "-b", "100", "-e", "3000", "-r", "f"}, 243, ""},
        {"no-password", {"-g", "-r", "f"}, 0, ""},
    };
    for (const Case &c : cases) {
        // The log is cleared for each case, so the command checks below see this run alone.
        unlink(fault_log().c_str());
        unlink(path("x").c_str());
        RunResult r = run("ftpget", with({"-u", c.user, "-p", "pw", "-P", "2121", "-l", path("x")},
                                         with(c.args, {"127.0.0.1"})));
        EXPECT_EQ(r.status, c.status) << c.user;
        EXPECT_EQ(r.err, c.err) << c.user;
        std::string log = read_file(fault_log());
        if (c.user == "abort-426") {
            EXPECT_TRUE(read_file(path("x")) == body.substr(10, 20));
            // The offset 10 is sent as REST, while the length 20 has no command of its own: the
            // client counts the bytes, sends ABOR once it has them and still leaves with QUIT.
            EXPECT_TRUE(contains(log, "REST 10\nRETR f\nABOR\nQUIT\n")) << log;
        }
        // This login is complete after USER, so the client must not send a password even though -p
        // gave one.
        if (c.user == "no-password") {
            EXPECT_FALSE(contains(log, "PASS")) << log;
        }
        if (c.status == 0 && c.user == "no-password") {
            EXPECT_TRUE(read_file(path("x")) == body);
        }
    }
}

TEST_F(FtpTransfer, ExtendedPassiveRepliesOverIpv6)
{
    // The same faults on an IPv6 address, where the client asks for the data port with EPSV
    // instead of PASV.
    start_fault_ftp("::1", 2121);
    RunResult r = run("ftpget", {"-u", "abort-426", "-P", "2121", "-g", "-b", "5", "-e", "7", "-r",
                                 "f", "-l", path("x"), "::1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Offset 5 and length 7 select bytes 5 to 11 of the body.
    EXPECT_TRUE(read_file(path("x")) == fault_body().substr(5, 7));
    EXPECT_TRUE(contains(read_file(fault_log()), "EPSV\n")) << read_file(fault_log());

    // The reply has the right code, 229, but no port in it, so the code alone must not be enough
    // for the client to go on.
    r = run("ftpget", {"-u", "bad-229", "-P", "2121", "-g", "-r", "f", "-l", path("x"), "::1"});
    EXPECT_EQ(r.status, 243);
    EXPECT_EQ(r.err, "ftpget: unexpected server response to EPSV: 229 Entering Extended Passive "
                     "Mode\n");
}

TEST_F(FtpTransfer, SilentServerEndsWithTheWatchdog)
{
    // The third argument makes the server stay silent, so the run can end only by the client's own
    // timeout.
    start_fault_ftp("127.0.0.1", 2121, "silent");
    RunResult r = run("ftpget", {"-P", "2121", "-g", "-r", "f", "-l", path("x"), "127.0.0.1"});
    EXPECT_EQ(r.err, "ftpget: Transfer timeout!\n\n");
    EXPECT_EQ(r.status, 242);
}

struct FtpUsageCase { std::vector<std::string> args; };

// Derives straight from the gtest base, without the fixture's files or servers, because these runs
// must end while the arguments are being parsed.
class FtpUsage : public ::testing::TestWithParam<FtpUsageCase> {};

// Texts that reach the control connection are checked first: no second command can ride in one.
TEST_P(FtpUsage, RefusedBeforeAnyConnection)
{
    RunResult r = run_quillon(with({"ftpget"}, GetParam().args));
    EXPECT_EQ(r.status, 243);
    EXPECT_TRUE(contains(r.err, "Usage: ftpget")) << r.err;
}

// The first case has no local name and the second no host. A length of zero and the offset "1e3"
// are not accepted as numbers. The others put CR LF, a lone LF or a lone CR into the offset,
// remote name, user or password, since each of these can end a command line.
INSTANTIATE_TEST_SUITE_P(Usage, FtpUsage, ::testing::Values(
    FtpUsageCase{{"-g", "192.0.2.1"}},
    FtpUsageCase{{"-g", "-l", "x"}},
    FtpUsageCase{{"-g", "-l", "x", "-e", "0", "192.0.2.1"}},
    FtpUsageCase{{"-g", "-l", "x", "-b", "10\r\nDELE x", "192.0.2.1"}},
    FtpUsageCase{{"-g", "-l", "x", "-b", "1e3", "192.0.2.1"}},
    FtpUsageCase{{"-g", "-l", "x", "-r", "f\r\nDELE g", "192.0.2.1"}},
    FtpUsageCase{{"-g", "-l", "x", "-u", "u\nDELE g", "192.0.2.1"}},
    FtpUsageCase{{"-g", "-l", "x", "-p", "p\rDELE g", "192.0.2.1"}}));
