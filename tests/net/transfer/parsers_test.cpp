// The parsers of what HTTP and FTP servers send: status and header lines, chunk sizes, redirection
// URLs, FTP reply lines, SIZE answers and passive replies.
#include "net/transfer/ftp_reply.h"
#include "net/transfer/http_parse.h"

#include <gtest/gtest.h>
#include <string>

// Feeds literal lines to each parser and compares what it returns, plus its outputs where it
// reports success. What a refusing parser leaves in its out-parameters is therefore not fixed
// here. Failure looks different from parser to parser: a status of 0, a false return, an enum
// value or -1. No fixture, server or shared state is involved, so the tests can run in any order.
TEST(StatusLine, NumberAfterTheFirstWord)
{
    struct Case { std::string line; int status; };
    // Extra spaces before the number are skipped, and a line without a number after its first word
    // gives 0. The overlong run of nines must come out as 999999999, so the result stays within an
    // int however many digits are sent.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.0 404 Not Found\n", 404},
        {"HTTP/1.1   206\r\n", 206}, {"HTTP/1.1\r\n", 0}, {"", 0}, {"junk", 0},
        {"HTTP/1.1 abc", 0}, {"HTTP/1.1 99999999999999999999", 999999999},
    };
    for (const Case &c : cases)
        EXPECT_EQ(http_status_code(c.line), c.status) << c.line;
}

TEST(HeaderLine, NameLowerCasedValueTrimmed)
{
    struct Case { std::string line; header_line kind; std::string name, value; };
    // Dots and hyphens are allowed in a name and an underscore is not, while an empty name before
    // the colon still counts as a field. Only the blanks around a value go: "v a l" keeps its
    // inner ones.
    const Case cases[] = {
        {"Content-Length: 42\r\n", header_line::field, "content-length", "42"},
        {"X.Y-z:\tv a l\r\n", header_line::field, "x.y-z", "v a l"},
        {"Location:/a\n", header_line::field, "location", "/a"},
        {"Empty:\r\n", header_line::field, "empty", ""},
        {"\r\n", header_line::end, "", ""}, {"\n", header_line::end, "", ""},
        {"\r\r\n", header_line::end, "", ""}, {"", header_line::end, "", ""},
        {"No colon\r\n", header_line::bad, "", ""}, {"Bad_name: x\r\n", header_line::bad, "", ""},
        {": no name\r\n", header_line::field, "", "no name"},
        {"Cut-without-end", header_line::bad, "", ""},
    };
    for (const Case &c : cases) {
        // The table is const and the parser is given a writable buffer, so each case is copied.
        // The name and value are views that own no bytes, so this copy has to live until they have
        // been compared.
        std::string line = c.line;
        std::string_view name, value;
        EXPECT_EQ(parse_header_line(line.data(), line.size(), &name, &value), c.kind) << c.line;
        if (c.kind == header_line::field) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(Lengths, SixtyFourBitsNoSignNoOverflow)
{
    int64_t v = -1;
    EXPECT_TRUE(parse_decimal_length("3221225472", &v));
    EXPECT_EQ(v, 3221225472LL);
    EXPECT_TRUE(parse_decimal_length("9223372036854775807", &v));
    EXPECT_EQ(v, INT64_MAX);
    // The first string is INT64_MAX plus one. The others show that the whole text must be digits:
    // a sign, a blank at either end, a trailing letter or an empty string is refused.
    for (const char *bad : {"9223372036854775808", "-1", "+1", "", "12a", " 1", "1 "})
        EXPECT_FALSE(parse_decimal_length(bad, &v)) << bad;
}

TEST(ChunkSize, HexWithExtensionsRefusingSignsAndOverflow)
{
    struct Case { std::string line; bool ok; int64_t size; };
    // Sizes are hexadecimal: 1a is 1 * 16 + 10 = 26. The largest accepted value has sixteen
    // digits, and 8000000000000000 is one past it. The seventeen-digit 10000000000000010 is 2^64 +
    // 16, which would wrap to a harmless-looking 16 if overflow were noticed only by the sign of
    // the result.
    const Case cases[] = {
        {"1a\r\n", true, 26}, {"FFFF;ext=1\r\n", true, 65535}, {"0\r\n", true, 0},
        {"10 \r\n", true, 16}, {"7fffffffffffffff\r\n", true, INT64_MAX},
        {"8000000000000000\r\n", false, 0}, {"10000000000000010\r\n", false, 0},
        {"-5\r\n", false, 0}, {"\r\n", false, 0}, {"zz\r\n", false, 0}, {"12g\r\n", false, 0},
        {"0x10\r\n", false, 0},
    };
    for (const Case &c : cases) {
        int64_t size = -1;
        EXPECT_EQ(parse_chunk_size(c.line, &size), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.line;
        }
    }
}

TEST(RedirectionUrl, PartsOfAbsoluteUrls)
{
    // The defaults let a refused URL be written as text and result alone. The two flags are
    // separate from the strings because "u@" and "u:@" would both give an empty password.
    struct Case {
        std::string text;
        url_result result;
        bool https = false;
        std::string host = "";
        uint16_t port = 0;
        std::string path = "", user = "", password = "";
        bool has_user = false, has_password = false;
    };
    const Case cases[] = {
        {"http://h/x", url_result::ok, false, "h", 80, "/x", "", "", false, false},
        {"https://h", url_result::ok, true, "h", 443, "/", "", "", false, false},
        {"http://h:8080/a/b?c#d", url_result::ok, false, "h", 8080, "/a/b?c#d", "", "", false,
         false},
        {"http://h?q", url_result::ok, false, "h", 80, "/?q", "", "", false, false},
        {"http://h#f", url_result::ok, false, "h", 80, "/#f", "", "", false, false},
        {"http://u:p:q@h/", url_result::ok, false, "h", 80, "/", "u", "p:q", true, true},
        {"http://u@h/", url_result::ok, false, "h", 80, "/", "u", "", true, false},
        {"http://a@b@h/", url_result::ok, false, "h", 80, "/", "a@b", "", true, false},
        // An "@" in the path is no user information.
        {"http://h/x@evil", url_result::ok, false, "h", 80, "/x@evil", "", "", false, false},
        {"http://[::1]:81/p", url_result::ok, false, "::1", 81, "/p", "", "", false, false},
        {"http://[fd00::1]/", url_result::ok, false, "fd00::1", 80, "/", "", "", false, false},
        {"http://h:/x", url_result::ok, false, "h", 80, "/x", "", "", false, false},
        {"ftp://h/x", url_result::bad_scheme},
        {"HTTP://h/x", url_result::bad_scheme},
        {"/relative", url_result::bad_scheme},
        {"http://h:65536/", url_result::bad_port},
        {"http://h:8x/", url_result::bad_port},
        {"http://[::1]x/", url_result::bad_port},
        {"http:///x", url_result::no_host},
        {"http://[::1/x", url_result::no_host},
        {"http://u@/x", url_result::no_host},
    };
    for (const Case &c : cases) {
        http_url url;
        // A wrong result ends the test at once, since the parts of the URL would then say nothing
        // useful.
        ASSERT_EQ(parse_http_url(c.text, &url), c.result) << c.text;
        if (c.result != url_result::ok)
            continue;
        EXPECT_EQ(url.https, c.https) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
        EXPECT_EQ(url.has_user, c.has_user) << c.text;
        EXPECT_EQ(url.has_password, c.has_password) << c.text;
        EXPECT_EQ(url.user, c.user) << c.text;
        EXPECT_EQ(url.password, c.password) << c.text;
    }
}

TEST(FtpReply, FinalLinesAndCodes)
{
    EXPECT_TRUE(is_final_reply_line("220 ready"));
    EXPECT_FALSE(is_final_reply_line("220-more"));
    EXPECT_FALSE(is_final_reply_line(" 220 text"));
    EXPECT_FALSE(is_final_reply_line("220"));
    EXPECT_TRUE(is_final_reply_line("2x0 odd"));   // a digit and a space: its code is no number
    EXPECT_EQ(reply_code("226 done"), 226);
    // This line passed as final above and still has no code, so a caller must be ready for -1 from
    // a final line too.
    EXPECT_EQ(reply_code("2x0 odd"), -1);
    EXPECT_EQ(reply_code("22"), -1);
}

TEST(FtpReply, SizeAnswers)
{
    EXPECT_EQ(size_in_reply("213 1000"), 1000);
    // The number is beyond 32 bits, and a blank after it is tolerated.
    EXPECT_EQ(size_in_reply("213 5000000000 "), 5000000000LL);
    EXPECT_EQ(size_in_reply("213 9223372036854775808"), -1);
    EXPECT_EQ(size_in_reply("213 12a"), -1);
    EXPECT_EQ(size_in_reply("213 "), -1);
    EXPECT_EQ(size_in_reply("213"), -1);
}

TEST(FtpReply, PassivePorts)
{
    struct Case { std::string line; bool extended; int port; };
    // In the plain form the port is the fifth number times 256 plus the sixth: 117 * 256 + 48 =
    // 30000. Blanks around a number are allowed, a value of 256 is not, and the closing
    // parenthesis is required although the opening one is not. In the extended form the port
    // stands between the third and fourth bars and must be a number no greater than 65535.
    const Case cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,117,48).", false, 30000},
        {"227 =9,9,9,9,0,21)", false, 21},
        {"227 (1,2,3,4, 1 , 2 )", false, 258},
        {"227 Entering Passive Mode", false, -1},
        {"227 (1,2,3,4,256,1)", false, -1},
        {"227 (1,2,3,4,1,-1)", false, -1},
        {"227 ,5)", false, -1},
        {"227 (1,2,3,4,5,6", false, -1},
        {"229 Entering Extended Passive Mode (|||30001|)", true, 30001},
        {"229 (|||65536|)", true, -1},
        {"229 (|||x|)", true, -1},
        {"229 no bars", true, -1},
        {"229 (|)", true, -1},
        {"229 |", true, -1},
        {"229 (||||)", true, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(passive_port(c.line, c.extended), c.port) << c.line;
}
