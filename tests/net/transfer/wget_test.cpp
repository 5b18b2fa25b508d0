// wget end to end: downloads and uploads against apache2 and nginx over HTTP and HTTPS, Basic and
// Digest challenges answered for the real server, and fault servers for what real servers never
// send. Every file is compared byte for byte, every exit status checked.
#include "transfer_world.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace testing_support;

namespace {

// Runs the wget applet as a process and checks its exit status, its messages and the bytes that
// arrive. The fixtures build on TransferWorld; WgetDownload also fills the document root before a
// test starts its servers, and only the usage tests do without servers. Evidence comes from both
// sides: the client's output and file, and what the server logged or stored. An exit status of 241
// goes with a refused connection, 244 with a failed login, and 242 or 243 with the other failures.
std::string slice(const std::string &s, size_t start, size_t length = std::string::npos)
{
    return start >= s.size() ? std::string() : s.substr(start, length);
}

bool contains(const std::string &haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string::npos;
}

const std::string ip_line = "The IP is [127.0.0.1]\n";

// The header blocks that the fault server at `server` ("address:port") logged, one per request.
std::vector<std::vector<std::string>> requests_seen(const std::string &log,
                                                    const std::string &server)
{
    std::vector<std::vector<std::string>> requests;
    const std::string prefix = server + " ";
    // A last line without a newline still counts: end becomes the size of the log, and the next
    // start lies beyond it, which ends the loop.
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        // The fault servers of a test share one log. The space that ends the prefix keeps a
        // shorter port number from matching the start of a longer one.
        if (!line.starts_with(prefix))
            continue;
        line.erase(0, prefix.size());
        // A request line opens a new block. The test for an empty list covers a log that starts
        // with some other line, since back() needs an element.
        if (line.starts_with("GET ") || line.starts_with("PUT ") || requests.empty())
            requests.emplace_back();
        requests.back().push_back(line);
    }
    return requests;
}

}  // namespace

class WgetDownload : public TransferWorld {
protected:
    void SetUp() override
    {
        TransferWorld::SetUp();
        // After a skip in the base class the document root was never made, so nothing may be
        // written there.
        if (IsSkipped())
            return;
        content = pattern_bytes(300000);
        write_file(docroot() + "/f.bin", content);
        mkdir((docroot() + "/ssi").c_str(), 0755);
        // The same bytes as /f.bin, so a chunked reply can be compared with the same string as a
        // plain one.
        write_file(docroot() + "/ssi/f.bin", content);
        write_file(docroot() + "/empty", "");
    }
    std::string content;
};

struct ServerCase {
    const char *name;
    std::vector<std::string> args;   // host and port options
    std::string path;
};

class WgetFromRealServers : public WgetDownload,
                            public ::testing::WithParamInterface<ServerCase> {};

TEST_P(WgetFromRealServers, WholeFileArrivesUnchanged)
{
    start_apache();
    start_nginx();
    const ServerCase &c = GetParam();
    std::vector<std::string> args = {"-g", "-r", c.path, "-l", path("out")};
    // The case's options go last because they end with the host.
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run("wget", args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // EXPECT_TRUE on the comparison keeps 300000 bytes of binary data out of a failure message.
    EXPECT_TRUE(read_file(path("out")) == content) << "the file differs from the server's";
}

// The TLS rows give the address with -A because no name server runs in this test, while the
// certificate is checked against localhost. The last row has no name at all and relies on the
// address listed in the certificate.
INSTANTIATE_TEST_SUITE_P(Servers, WgetFromRealServers, ::testing::Values(
    ServerCase{"apache", {"-P", "8080", "127.0.0.1"}, "/f.bin"},
    ServerCase{"apache_ipv6", {"-P", "8080", "::1"}, "/f.bin"},
    ServerCase{"apache_tls", {"-a", "1", "-P", "8443", "-A", "127.0.0.1", "localhost"}, "/f.bin"},
    ServerCase{"nginx", {"-P", "8081", "127.0.0.1"}, "/f.bin"},
    ServerCase{"nginx_chunked", {"-P", "8081", "127.0.0.1"}, "/ssi/f.bin"},
    ServerCase{"nginx_tls", {"-a", "1", "-P", "8444", "-A", "127.0.0.1", "localhost"}, "/f.bin"},
    ServerCase{"nginx_tls_ip_name", {"-a", "3", "-P", "8444", "127.0.0.1"}, "/f.bin"}));

TEST_F(WgetDownload, EmptyFileAndMissingFile)
{
    start_nginx();
    RunResult r = run("wget", {"-g", "-r", "/empty", "-l", path("e"), "-P", "8081", "127.0.0.1"});
    EXPECT_EQ(r.out, ip_line);
    EXPECT_EQ(r.status, 0);
    struct stat st;
    // An empty reply must still create the local file, although no byte of a body arrives to be
    // written.
    ASSERT_EQ(stat(path("e").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    r = run("wget", {"-g", "-r", "/none", "-l", path("n"), "-P", "8081", "127.0.0.1"});
    EXPECT_EQ(r.err, "wget: 404 error\n");
    EXPECT_EQ(r.status, 242);
    EXPECT_NE(access(path("n").c_str(), F_OK), 0) << "a refused download left a file";
}

struct RangeCase {
    std::vector<std::string> args;
    size_t start, length;   // the bytes that must arrive; a start of npos: the last `length`
};

class WgetRanges : public WgetDownload, public ::testing::WithParamInterface<RangeCase> {};

// The same ranges from a server that answers 206 (apache, nginx) and from one that ignores the
// Range line and sends the whole body, with and without its length, in small pieces.
TEST_P(WgetRanges, ExactlyTheBytesAsked)
{
    start_apache();
    start_nginx();
    start_fault_http("127.0.0.1", 8090);
    const RangeCase &c = GetParam();
    const std::string whole = fault_body();
    // The servers offer different bodies, 300000 bytes from apache and nginx and 4000 from the
    // fault server. Each source therefore carries a pointer to the bytes from which its expected
    // slice is cut.
    struct Source { std::string port, path; const std::string *body; };
    for (const Source &s : {Source{"8080", "/f.bin", &content}, Source{"8081", "/f.bin", &content},
                            Source{"8090", "/whole", &whole},
                            Source{"8090", "/whole-nolength", &whole}}) {
        std::vector<std::string> args = {"-g", "-r", s.path, "-l", path("r"), "-P", s.port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("127.0.0.1");
        RunResult r = run("wget", args);
        EXPECT_EQ(r.status, 0) << s.port << s.path << ": " << r.err;
        // -e without -b asks for the last bytes. For 50 of them the start is 4000 - 50 = 3950 in
        // the fault server's body and 299950 in /f.bin.
        size_t start = c.start == std::string::npos ? s.body->size() - c.length : c.start;
        EXPECT_TRUE(read_file(path("r")) == slice(*s.body, start, c.length))
            << s.port << s.path << " gave " << read_file(path("r")).size() << " bytes";
    }
}

// -e is a length, not an end position: -b 100 -e 50 means bytes 100 to 149. -b 0 alone sends a
// range that still covers the whole file, and npos as a length takes everything up to the end.
INSTANTIATE_TEST_SUITE_P(Ranges, WgetRanges, ::testing::Values(
    RangeCase{{"-b", "100", "-e", "50"}, 100, 50},
    RangeCase{{"-b", "0", "-e", "1"}, 0, 1},
    RangeCase{{"-b", "3000"}, 3000, std::string::npos},
    RangeCase{{"-b", "0"}, 0, std::string::npos},
    RangeCase{{"-e", "50"}, std::string::npos, 50}));

TEST_F(WgetDownload, RangesOverTls)
{
    start_apache();
    start_nginx();
    for (const char *port : {"8443", "8444"}) {
        // The ten bytes may arrive together with the header block, while 100000 bytes need further
        // reads after it, so both ways of completing a range are covered. The second number is
        // again a length, as the substr call below shows.
        for (auto [b, e] : {std::pair{"0", "10"}, std::pair{"1000", "100000"}}) {
            RunResult r = run("wget", {"-g", "-a", "1", "-r", "/f.bin", "-l", path("t"), "-b", b,
                                       "-e", e, "-P", port, "-A", "127.0.0.1", "localhost"});
            EXPECT_EQ(r.status, 0) << port << ": " << r.err;
            // A range complete with the bytes that came with the header block ends at once.
            EXPECT_TRUE(r.err == "" || r.err == "wget: ok\n") << r.err;
            EXPECT_TRUE(read_file(path("t")) == content.substr(atoi(b), atoi(e)))
                << port << " " << b;
        }
    }
    // Chunked replies are taken over plain HTTP only.
    RunResult r = run("wget", {"-g", "-a", "1", "-r", "/ssi/f.bin", "-l", path("t"), "-P", "8444",
                               "-A", "127.0.0.1", "localhost"});
    EXPECT_EQ(r.status, 243);
    EXPECT_EQ(r.err, "wget: https not supported\n");
}

TEST_F(WgetDownload, RequestLinesAsSent)
{
    start_fault_http("127.0.0.1", 8090);
    start_fault_http("::1", 8090);
    // Each case lists only the lines it is about; other lines in the log are ignored.
    struct LineCase { std::vector<std::string> args; std::vector<std::string> lines; };
    // A range's last position is inclusive, so -b 100 -e 50 becomes 100 + 50 - 1 = 149. -e alone
    // becomes the suffix form with no first position. -D replaces the Host value entirely, so no
    // port is added to it, and an IPv6 host is put in brackets before its port.
    const LineCase cases[] = {
        {{"127.0.0.1"}, {"GET /landing HTTP/1.1", "Host: 127.0.0.1:8090", "User-Agent: Wget",
                         "Connection: close"}},
        {{"-D", "gw.example", "127.0.0.1"}, {"Host: gw.example"}},
        {{"-b", "100", "-e", "50", "127.0.0.1"}, {"Range: bytes=100-149"}},
        {{"-b", "100", "127.0.0.1"}, {"Range: bytes=100-"}},
        {{"-e", "50", "127.0.0.1"}, {"Range: bytes=-50"}},
        {{"::1"}, {"Host: [::1]:8090"}},
    };
    for (const LineCase &c : cases) {
        // Without this, a line logged for an earlier case could satisfy a later one.
        unlink(fault_log().c_str());
        std::vector<std::string> args = {"-g", "-r", "/landing", "-l", path("o"), "-P", "8090"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run("wget", args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string log = read_file(fault_log());
        // The space before and the newline after make this a match of the whole line, so "Range:
        // bytes=100-" is not found inside "Range: bytes=100-149".
        for (const std::string &line : c.lines)
            EXPECT_TRUE(contains(log, " " + line + "\n")) << line << " not in:\n" << log;
    }
}

class WgetAuth : public WgetDownload {};

TEST_F(WgetAuth, BasicAndDigestAgainstApache)
{
    // These directories carry the names of the two Location blocks in apache_config, so the path
    // alone decides which kind of challenge is sent.
    mkdir((docroot() + "/basic").c_str(), 0755);
    mkdir((docroot() + "/digest").c_str(), 0755);
    write_file(docroot() + "/basic/f.bin", content);
    write_file(docroot() + "/digest/f.bin", content);
    start_apache();
    struct AuthCase {
        std::string path, user, password, port;
        int status;
        std::string err;
    };
    // The row without a user leaves the challenge unanswered, and must end exactly like a wrong
    // password. The last row repeats the Digest login over TLS.
    const AuthCase cases[] = {
        {"/basic/f.bin", "alice", "secret1", "8080", 0, ""},
        {"/basic/f.bin", "alice", "wrong", "8080", 244, "wget: auth error\n"},
        {"/basic/f.bin", "", "", "8080", 244, "wget: auth error\n"},
        {"/digest/f.bin", "bob", "secret2", "8080", 0, ""},
        {"/digest/f.bin", "bob", "wrong", "8080", 244, "wget: auth error\n"},
        {"/digest/f.bin", "bob", "secret2", "8443", 0, ""},
    };
    for (const AuthCase &c : cases) {
        // A file left by an earlier case would let a download that wrote nothing pass the
        // comparison.
        unlink(path("a").c_str());
        std::vector<std::string> args = {"-g", "-r", c.path, "-l", path("a"), "-P", c.port};
        if (!c.user.empty())
            args.insert(args.end(), {"-u", c.user, "-p", c.password});
        if (c.port == "8443")
            args.insert(args.end(), {"-a", "1", "-A", "127.0.0.1", "localhost"});
        else
            args.push_back("127.0.0.1");
        RunResult r = run("wget", args);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.user << ":" << c.password;
        EXPECT_EQ(r.err, c.err) << c.path << " " << c.user << ":" << c.password;
        if (c.status == 0) {
            EXPECT_TRUE(read_file(path("a")) == content);
        }
    }
    // The server saw the users it let in.
    std::string access = read_file(path("apache-access.log"));
    // The 200 matters as much as the name, because the log can name the user of a refused request
    // too.
    EXPECT_TRUE(contains(access, " alice \"GET /basic/f.bin HTTP/1.1\" 200")) << access;
    EXPECT_TRUE(contains(access, " bob \"GET /digest/f.bin HTTP/1.1\" 200")) << access;
}

TEST_F(WgetAuth, CredentialsStayWithTheirServer)
{
    // Three servers cover the two ways in which a target can differ from the first one: by address
    // with the same port, and by port with the same address.
    start_fault_http("127.0.0.1", 8090);
    start_fault_http("127.0.0.2", 8090);
    start_fault_http("127.0.0.1", 8091);
    struct RedirectCase { std::string location; std::string seen; };
    // The expected line is the body that /landing returns, reporting the Authorization and Host
    // values it received; dTpw is the Base64 form of u:p. Where a redirection leads to another
    // server, both values given on the command line must be gone. The row with v:w also expects
    // none, as those credentials are not sent to a server that has not asked for them.
    const RedirectCase cases[] = {
        // Another host: neither the answer nor the -D Host value follows.
        {"http://127.0.0.2:8090/landing", "authorization=none host=127.0.0.2:8090"},
        // Another port on the same host is another server too.
        {"http://127.0.0.1:8091/landing", "authorization=none host=127.0.0.1:8091"},
        // The same server keeps them.
        {"http://127.0.0.1:8090/landing", "authorization=Basic dTpw host=gw.example"},
        {"/landing", "authorization=Basic dTpw host=gw.example"},
        // A URL's own user information is used for its server.
        {"http://v:w@127.0.0.2:8090/landing", "authorization=none host=127.0.0.2:8090"},
    };
    for (const RedirectCase &c : cases) {
        // The target of the redirection travels in the query of /login, so one path of the fault
        // server serves all the cases.
        RunResult r = run("wget", {"-g", "-r", "/login?" + c.location, "-l", path("o"), "-u", "u",
                                   "-p", "p", "-D", "gw.example", "-P", "8090", "127.0.0.1"});
        EXPECT_EQ(r.status, 0) << c.location << ": " << r.err;
        EXPECT_EQ(read_file(path("o")), c.seen + "\n") << c.location;
    }
    std::string log = read_file(fault_log());
    // The saved file shows only the final request, while the log covers every request that reached
    // the second server.
    EXPECT_FALSE(contains(log, "127.0.0.2:8090 Authorization")) << log;
}

class WgetUpload : public TransferWorld {};

TEST_F(WgetUpload, PutToApache)
{
    start_apache();
    // Seed 7 gives bytes other than the default pattern that the downloads use.
    const std::string body = pattern_bytes(200000, 7);
    write_file(path("up.bin"), body);
    write_file(path("empty"), "");
    struct UploadCase { std::string local, remote; std::vector<std::string> extra; };
    // The order counts: the second row needs the file that the first one created. The row under
    // /upload/private has to deliver its complete body with the request that answers the Digest
    // challenge.
    const UploadCase cases[] = {
        {"up.bin", "/upload/new.bin", {"-P", "8080", "127.0.0.1"}},
        {"up.bin", "/upload/new.bin", {"-P", "8080", "127.0.0.1"}},   // overwrite: 204
        {"empty", "/upload/empty", {"-P", "8080", "127.0.0.1"}},
        {"up.bin", "/upload/tls.bin", {"-a", "1", "-P", "8443", "-A", "127.0.0.1", "localhost"}},
        {"up.bin", "/upload/private/d.bin",
         {"-u", "bob", "-p", "secret2", "-P", "8080", "127.0.0.1"}},
    };
    for (const UploadCase &c : cases) {
        std::vector<std::string> args = {"-s", "-l", path(c.local), "-r", c.remote};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = run("wget", args);
        EXPECT_EQ(r.status, 0) << c.remote << ": " << r.err;
        EXPECT_EQ(r.err, "");
        // Dropping the seven characters of "/upload" turns the remote path into one below
        // uploads(): "/upload/new.bin" becomes "/new.bin". The file is read from disk, so a
        // success status alone is not enough.
        EXPECT_TRUE(read_file(uploads() + c.remote.substr(7)) == read_file(path(c.local)))
            << c.remote << " differs on the server";
    }
    RunResult r = run("wget", {"-s", "-l", path("up.bin"), "-r", "/upload/private/x", "-u", "bob",
                               "-p", "nope", "-P", "8080", "127.0.0.1"});
    EXPECT_EQ(r.status, 244);
    // A refused login must leave nothing behind on the server.
    EXPECT_NE(access((uploads() + "/private/x").c_str(), F_OK), 0);
}

// Each request's header lines, in order, over HTTP and HTTPS: the second request of each run
// answers a Basic challenge.
TEST_F(WgetUpload, HeaderBlocksInTheirOrder)
{
    start_fault_http("127.0.0.1", 8090);
    start_fault_https("127.0.0.1", 8453);
    // Five bytes, which is where the Content-Length of 5 in the expected blocks comes from.
    write_file(path("up.bin"), "12345");
    const std::string type = "Content-Type: application/octet-stream; charset=utf-8";
    const std::string answer = "Authorization: Basic dTpw";
    struct OrderCase {
        std::vector<std::string> args;
        std::string server;
        std::vector<std::string> answered;   // the header block of the second request
    };
    // The blocks are compared whole, so an added, missing or moved line fails. For PUT the order
    // depends on the transport: the Authorization line comes before Accept over HTTP and after it
    // over HTTPS. For GET both transports put it just before Connection.
    const OrderCase cases[] = {
        {{"-s", "-l", path("up.bin"), "-r", "/put-login", "-P", "8090"}, "127.0.0.1:8090",
         {"PUT /put-login HTTP/1.1", "Host: 127.0.0.1:8090", "User-Agent: Wget", answer,
          "Accept: */*", type, "Content-Length: 5"}},
        {{"-s", "-l", path("up.bin"), "-r", "/put-login", "-a", "1", "-P", "8453"},
         "127.0.0.1:8453",
         {"PUT /put-login HTTP/1.1", "Host: 127.0.0.1:8453", "User-Agent: Wget", "Accept: */*",
          answer, type, "Content-Length: 5"}},
        {{"-g", "-l", path("o"), "-r", "/login?/landing", "-P", "8090"}, "127.0.0.1:8090",
         {"GET /login?/landing HTTP/1.1", "Host: 127.0.0.1:8090", "User-Agent: Wget", answer,
          "Connection: close"}},
        {{"-g", "-l", path("o"), "-r", "/login?/landing", "-a", "1", "-P", "8453"},
         "127.0.0.1:8453",
         {"GET /login?/landing HTTP/1.1", "Host: 127.0.0.1:8453", "User-Agent: Wget", answer,
          "Connection: close"}},
    };
    for (const OrderCase &c : cases) {
        // The blocks are taken by index below, so the log must hold the requests of this run only.
        unlink(fault_log().c_str());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-u", "u", "-p", "p", "127.0.0.1"});
        RunResult r = run("wget", args);
        EXPECT_EQ(r.status, 0) << c.server << ": " << r.err;
        std::vector<std::vector<std::string>> requests =
            requests_seen(read_file(fault_log()), c.server);
        // This has to be an ASSERT, because the code below indexes the first two blocks.
        ASSERT_GE(requests.size(), 2u) << read_file(fault_log());
        std::vector<std::string> challenged = c.answered;
        // The first request must equal the second without its Authorization line, so the seven
        // lines of a PUT become six. This also checks that the credentials are not sent before the
        // server asks.
        std::erase(challenged, answer);
        EXPECT_EQ(requests[0], challenged) << c.server << " " << c.answered[0];
        EXPECT_EQ(requests[1], c.answered) << c.server << " " << c.answered[0];
    }
}

TEST_F(WgetUpload, LocalFileProblems)
{
    start_apache();
    RunResult r = run("wget", {"-s", "-l", path("missing"), "-r", "/upload/m", "-P", "8080",
                               "127.0.0.1"});
    // A local file that cannot be read for an upload gives 242, whereas one that cannot be created
    // for a download gives 243 below.
    EXPECT_EQ(r.status, 242);
    EXPECT_TRUE(contains(r.err, "wget: can't open '" + path("missing") + "'")) << r.err;

    // The remote file really exists, so the failure that follows can come only from the missing
    // local directory.
    write_file(uploads() + "/exists", "data");
    r = run("wget", {"-g", "-l", path("nodir/x"), "-r", "/upload/exists", "-P", "8080",
                     "127.0.0.1"});
    EXPECT_EQ(r.status, 243);
    EXPECT_TRUE(contains(r.err, "wget: can't open '" + path("nodir/x") + "'")) << r.err;
}

class WgetCertificates : public WgetDownload {};

TEST_F(WgetCertificates, ChainAndNameAreChecked)
{
    start_nginx();
    // A second CA that signed nothing here.
    ASSERT_EQ(system(("cd " + shell_quote(dir.path()) + " && openssl req -x509 -newkey ec "
                      "-pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key -out "
                      "other.pem -days 30 -subj /CN=other 2>/dev/null").c_str()), 0);
    struct CertCase {
        std::vector<std::string> args, env;
        int status;
    };
    // The first three rows vary the name: a wrong host fails, but -D with localhost, whose port is
    // not part of the name, makes the same host pass. The other two keep the right name and take
    // away the trusted CA, once with a different one and once with a certificate directory that is
    // never made. Their settings replace the SSL_CERT_FILE that run() adds.
    const CertCase cases[] = {
        {{"-A", "127.0.0.1", "localhost"}, {}, 0},
        {{"-A", "127.0.0.1", "other.name"}, {}, 243},
        {{"-A", "127.0.0.1", "-D", "localhost:8444", "other.name"}, {}, 0},
        {{"-A", "127.0.0.1", "localhost"}, {"SSL_CERT_FILE=" + path("other.pem")}, 243},
        {{"-A", "127.0.0.1", "localhost"}, {"SSL_CERT_FILE=", "SSL_CERT_DIR=" + path("nocerts")},
         243},
    };
    for (const CertCase &c : cases) {
        // Removes the previous download, so that a later success has to write the file anew.
        unlink(path("c").c_str());
        std::vector<std::string> args = {"-g", "-a", "1", "-r", "/f.bin", "-l", path("c"), "-P",
                                         "8444"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run("wget", args, c.env);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        if (c.status == 0) {
            EXPECT_TRUE(read_file(path("c")) == content);
        } else {
            // Only the start of the message is fixed; the rest may vary with the reason for the
            // failure.
            EXPECT_TRUE(contains(r.err, "wget: ssl connect")) << r.err;
        }
    }
}

struct FaultCase {
    std::string path;
    std::vector<std::string> args;
    int status;
    std::string err;       // standard error, exactly; "*" for any
    std::string file;      // the local file afterwards; "-" for any
};

class WgetFaults : public TransferWorld, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WgetFaults, NeverSuccessForAFault)
{
    start_fault_http("127.0.0.1", 8090);
    const FaultCase &c = GetParam();
    std::vector<std::string> args = {"-g", "-r", c.path, "-l", path("f"), "-P", "8090"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The host has to follow all options, including those of the case.
    args.push_back("127.0.0.1");
    RunResult r = run("wget", args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The marks "*" and "-" stand for values a case leaves open; an empty string is a real
    // expectation, as for the messages of the successful rows.
    if (c.err != "*") {
        EXPECT_EQ(r.err, c.err);
    }
    if (c.file != "-") {
        EXPECT_TRUE(read_file(path("f")) == c.file) << read_file(path("f")).size() << " bytes";
    }
}

// Defined before the table below, which copies it; globals in one file are initialised in the
// order in which they are written.
const std::string body = fault_body();

// The limit of -m is inclusive: the body has 4000 bytes, so 4000 succeeds and 3999 ends with "file
// too large". -b 999 -e 3 must yield bytes 999 to 1001 even when the body comes in chunks. The
// rejected chunk size of seventeen digits is the one that the parser's own test refuses. Rows that
// fail leave the local file open, since part of a body may already have been written.
INSTANTIATE_TEST_SUITE_P(Faults, WgetFaults, ::testing::Values(
    FaultCase{"/short", {}, 243, "wget: read error\n", "-"},
    FaultCase{"/huge", {}, 243, "wget: read error\n", "-"},
    FaultCase{"/huge-limit", {"-m", "1000000"}, 242, "wget: file too large\n", "-"},
    FaultCase{"/negative-chunk", {}, 243, "wget: bad chunk size: -5\n", "-"},
    FaultCase{"/overflowing-chunk", {}, 243, "wget: bad chunk size: 10000000000000010\n", "-"},
    FaultCase{"/chunked", {}, 0, "", body},
    FaultCase{"/chunked", {"-b", "999", "-e", "3"}, 0, "", body.substr(999, 3)},
    FaultCase{"/chunked-cut", {}, 243, "wget: read error\n", "-"},
    FaultCase{"/long-chunk-line", {}, 0, "", "hello"},
    FaultCase{"/chunked-limit", {"-m", "3000"}, 242, "wget: file too large\n", "-"},
    FaultCase{"/until-close", {}, 0, "", body},
    FaultCase{"/until-close", {"-m", "3999"}, 242, "wget: file too large\n", "-"},
    FaultCase{"/until-close", {"-m", "4000"}, 0, "", body},
    FaultCase{"/bare-lf", {}, 0, "", "hello"},
    FaultCase{"/junk", {}, 243, "*", "-"},
    FaultCase{"/close", {}, 243, "wget: no response from server\n", "-"},
    FaultCase{"/challenge-always", {"-u", "a", "-p", "b"}, 244, "wget: auth error\n", "-"},
    FaultCase{"/challenge-always", {}, 244, "wget: auth error\n", "-"},
    FaultCase{"/redirect-loop", {}, 243, "wget: too many redirections\n", "-"},
    FaultCase{"/partial-without-range", {}, 242, "wget: 404 error\n", "-"},
    FaultCase{"/gzip", {}, 243, "wget: server wants to do gzip transfer encoding\n", "-"},
    FaultCase{"/bad-header", {}, 243, "wget: bad header line: bad Header\n", "-"},
    FaultCase{"/server-error", {}, 243,
              "wget: server returned error: HTTP/1.1 500 Internal Server Error\n", "-"},
    FaultCase{"/not-modified", {}, 243, "wget: server returned error: HTTP/1.1 304 Not Modified\n",
              "-"},
    FaultCase{"/interim", {}, 0, "", "hello"},
    FaultCase{"/redirect-https", {}, 0, "", "authorization=none host=127.0.0.1:8090\n"},
    FaultCase{"/login?ftp://127.0.0.1/x", {"-u", "a", "-p", "b"}, 243,
              "wget: not an https or http url: ftp://127.0.0.1/x\n", "-"}));

TEST_F(WgetDownload, StalledServerEndsWithTheWatchdog)
{
    start_fault_http("127.0.0.1", 8090);
    RunResult r = run("wget", {"-g", "-r", "/drip", "-l", path("d"), "-P", "8090", "127.0.0.1"});
    // The address is printed although the transfer fails, because the connection itself succeeds
    // and only the reply stalls.
    EXPECT_EQ(r.out, ip_line);
    // This is the client's own message, so its timer must have fired before the 60-second limit
    // set in run() ended the process.
    EXPECT_EQ(r.err, "wget: Transfer timeout!\n\n");
    EXPECT_EQ(r.status, 242);
}

TEST_F(WgetDownload, NamesAndConnections)
{
    // Names under .test resolve only while this server runs, so it has to start before the first
    // wget.
    start_dns();
    start_nginx();
    RunResult r = run("wget", {"-g", "-r", "/f.bin", "-l", path("n"), "-P", "8081", "web.test"});
    EXPECT_EQ(r.out, ip_line);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(path("n")) == content);

    r = run("wget", {"-g", "-r", "/f.bin", "-l", path("n"), "-P", "8081", "nosuch.test"});
    // A name that cannot be resolved is reported on standard output, not on standard error, and no
    // address line comes before it.
    EXPECT_EQ(r.out, "Please check your Http URL nosuch.test! \n");
    EXPECT_EQ(r.status, 243);

    // Nothing listens on 8082 in the private namespace, so the connection is refused at once
    // instead of timing out.
    r = run("wget", {"-g", "-r", "/f.bin", "-l", path("n"), "-P", "8082", "127.0.0.1"});
    EXPECT_EQ(r.err, "wget: cannot connect to remote host (127.0.0.1): Connection refused\n");
    EXPECT_EQ(r.status, 241);

    // From a chosen local address.
    r = run("wget", {"-g", "-r", "/f.bin", "-l", path("n"), "-P", "8081", "-B", "127.0.0.5",
                     "127.0.0.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(read_file(path("nginx-access.log")), "127.0.0.5 "));

    // A full file system is a failure, never success.
    r = run("wget", {"-g", "-r", "/f.bin", "-l", "/dev/full", "-P", "8081", "127.0.0.1"});
    // /dev/full can be opened but fails every write with "no space left", so the error comes up
    // only once the body is being stored.
    EXPECT_EQ(r.status, 243);
    EXPECT_EQ(r.err, "wget: short write\n");
}

TEST_F(WgetDownload, FullFileSystemIsAFailure)
{
    // A file system with room for a third of the file, in a mount namespace of the test's own.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    // Mounts in a new namespace can still propagate to the one it was copied from. Making the
    // whole tree private keeps the small file system invisible to the host.
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    std::string small = path("small");
    mkdir(small.c_str(), 0755);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=100k"), 0);
    start_nginx();
    start_ftp_server();
    // The first element names the applet and the rest are its options. The three cases cover a
    // plain download, a ranged one and one over FTP, each of which has to notice the full file
    // system itself.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"wget", "-g", "-r", "/f.bin", "-P", "8081"},
          std::vector<std::string>{"wget", "-g", "-r", "/f.bin", "-b", "10", "-P", "8081"},
          std::vector<std::string>{"ftpget", "-g", "-r", "f.bin", "-u", "ftpu", "-p", "ftpp", "-P",
                                   "2121"}}) {
        // A partial file from the previous run would still fill the space, so it is removed to
        // give each run the same room.
        unlink((small + "/f").c_str());
        std::vector<std::string> rest(args.begin() + 1, args.end());
        rest.insert(rest.end(), {"-l", small + "/f", "127.0.0.1"});
        RunResult r = run(args[0], rest);
        EXPECT_EQ(r.status, 243) << args[0] << " " << args[3] << ": " << r.err;
        // The wording is left open; the user only has to be told something.
        EXPECT_NE(r.err, "") << args[0];
    }
    // The mount namespace stays with the process after this test, so the mount is taken away here,
    // before the directory it lies in goes.
    umount(small.c_str());
}

struct UsageCase { std::vector<std::string> args; };

// Derives from the plain gtest class because a usage error needs neither root rights nor a server,
// so these cases also run where the other tests are skipped.
class WgetUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(WgetUsage, RefusedBeforeAnyConnection)
{
    std::vector<std::string> argv = {"wget"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    RunResult r = run_quillon(argv);
    EXPECT_EQ(r.status, 243);
    EXPECT_TRUE(contains(r.err, "Usage: wget")) << r.err;
    // Empty output shows that the run ended before the address line that comes with a connection.
    EXPECT_EQ(r.out, "");
}

// A length of 0 asks for nothing and is refused, as are a number followed by a letter and a
// negative start. A line break in the remote path or in the Host value would add header lines of
// its own to the request, so it counts as a usage error too.
INSTANTIATE_TEST_SUITE_P(Usage, WgetUsage, ::testing::Values(
    UsageCase{{"-l", "x", "192.0.2.1"}},                       // neither -g nor -s
    UsageCase{{"-g", "192.0.2.1"}},                            // no -l
    UsageCase{{"-g", "-l", "x"}},                              // no host
    UsageCase{{"-g", "-l", "x", "-e", "0", "192.0.2.1"}},
    UsageCase{{"-g", "-l", "x", "-b", "1x", "192.0.2.1"}},
    UsageCase{{"-g", "-l", "x", "-b", "-5", "192.0.2.1"}},
    UsageCase{{"-g", "-l", "x", "-r", "/a\r\nX-Injected: 1", "192.0.2.1"}},
    UsageCase{{"-g", "-l", "x", "-D", "h\nX: y", "192.0.2.1"}}));
