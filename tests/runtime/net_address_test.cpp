// Host-and-port texts, address formatting, the configuration tools' display texts and the host
// entry buffers of the look-ups (numeric cases: nothing here asks a name server).
#include "runtime/net.h"
#include "runtime/runtime.h"
#include "run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using testing_support::run_in_child;

namespace {

// Feeds address, port and host texts to the runtime's parsers, formatters and look-ups and
// compares the exact results. Small helpers build socket addresses from text and turn returned
// strings into std::string, freeing them on the way. Cases that may warn or exit run in a child
// with standard error merged into the output, so one expected text covers either the value or the
// message. The remaining tests call the runtime directly and also check errno, the result pointers
// and what was stored for the caller.
std::string text_of(const sized_sockaddr *a)
{
    if (!a)
        return "(null)";
    char *t = format_numeric_host_port(&a->address.sa);
    std::string s = t ? t : "(unformattable)";
    free(t);
    return s + " len=" + std::to_string(a->length);
}

struct host_port_case {
    const char *text;
    int default_port;
    const char *expected;   // numeric host:port and length, or the fatal message
    int status;
};

TEST(HostPort, ParsesTheForms)
{
    // Unbracketed text with several colons is an address as a whole, so "fe80::1:2" takes the
    // default port 7 rather than port 2. Brackets demand a port after them, and a colon with
    // nothing behind it is an invalid number, not a request for the default. The lengths are those
    // of the socket structures, 16 bytes for IPv4 and 28 for IPv6.
    const host_port_case cases[] = {
        {"[::1]:21", 80, "[::1]:21 len=28", 0},
        {"::1", 80, "[::1]:80 len=28", 0},
        {"fe80::1:2", 7, "[fe80::1:2]:7 len=28", 0},
        {"10.1.2.3", 80, "10.1.2.3:80 len=16", 0},
        {"10.1.2.3:8080", 80, "10.1.2.3:8080 len=16", 0},
        {"10.1.2.3:0", 80, "10.1.2.3:0 len=16", 0},
        {"10.1.2.3:65535", 80, "10.1.2.3:65535 len=16", 0},
        {"[10.1.2.3]:9", 80, "10.1.2.3:9 len=16", 0},
        {"[::1]", 80, "app: bad address '[::1]'\n", 1},
        {"[::1", 80, "app: bad address '[::1'\n", 1},
        {"[::1]21", 80, "app: bad address '[::1]21'\n", 1},
        {"10.1.2.3:65536", 80, "app: number 65536 is not in 0..65535 range\n", 1},
        {"10.1.2.3:http", 80, "app: invalid number 'http'\n", 1},
        {"10.1.2.3:", 80, "app: invalid number ''\n", 1},
        {"not-numeric", 80, "app: bad address 'not-numeric'\n", 1},
        {"", 80, "app: bad address ''\n", 1},
    };
    for (const host_port_case &c : cases) {
        auto r = run_in_child([&] {
            running_applet_name = "app";
            sized_sockaddr *a = parse_numeric_host_port(c.text, c.default_port);
            // Reached only when the parser returns: a refused text ends the child with status 1,
            // and the message is then the whole output.
            fputs(text_of(a).c_str(), stdout);
            return 0;
        }, {}, true);
        EXPECT_EQ(r.out, c.expected) << c.text;
        EXPECT_EQ(r.status, c.status) << c.text;
    }
}

TEST(HostPort, UnresolvedWithoutDieBitWarnsAndGivesNull)
{
    auto r = run_in_child([] {
        running_applet_name = "app";
        // AI_NUMERICHOST keeps the resolver from asking a name server, so the name fails locally
        // and at once.
        sized_sockaddr *a = parse_host_port("no-such-name", 21, AF_UNSPEC, AI_NUMERICHOST);
        return a ? 3 : 0;
    }, {}, true);
    EXPECT_EQ(r.out, "app: bad address 'no-such-name'\n");
    EXPECT_EQ(r.status, 0);
}

TEST(HostPort, FamilyIsHonoured)
{
    auto r = run_in_child([] {
        running_applet_name = "app";
        // An IPv4 text must not be turned into a mapped IPv6 address when the caller asks for
        // IPv6.
        return parse_host_port("10.1.2.3", 21, AF_INET6, AI_NUMERICHOST) ? 3 : 0;
    }, {}, true);
    EXPECT_EQ(r.out, "app: bad address '10.1.2.3'\n");
}

TEST(Ports, NumbersServicesAndDefault)
{
    struct port_case {
        const char *text;
        uint16_t expected;
    };
    // Text that gives neither a port in 0..65535 nor a known service falls back to the default, as
    // "65536" and "-1" do. "ftp" equals that default anyway, so it is "http" that proves the
    // service look-up.
    const port_case cases[] = {
        {nullptr, 21}, {"80", 80}, {"0", 0}, {"65535", 65535}, {"65536", 21},
        {"ftp", 21},   {"http", 80}, {"no-such-service", 21}, {"", 21}, {"-1", 21},
    };
    for (const port_case &c : cases) {
        // EBADF is only a marker: failed conversions and look-ups set errno, and the caller's
        // value must survive them.
        errno = EBADF;
        EXPECT_EQ(lookup_port(c.text, "tcp", 21), c.expected) << (c.text ? c.text : "(null)");
        EXPECT_EQ(errno, EBADF) << "errno changed by " << (c.text ? c.text : "(null)");
    }
}

sockaddr_in v4(const char *text, uint16_t port = 0)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

sockaddr_in6 v6(const char *text, uint16_t port = 0)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return a;
}

// Takes ownership of text and frees it, and makes null comparable as "(null)".
std::string taken(char *text)
{
    std::string s = text ? text : "(null)";
    free(text);
    return s;
}

TEST(Format, NumericVariants)
{
    sockaddr_in a = v4("192.168.1.1", 8080);
    sockaddr_in6 b = v6("fd00::5", 21);
    EXPECT_EQ(taken(format_numeric_host(reinterpret_cast<sockaddr *>(&a))), "192.168.1.1");
    EXPECT_EQ(taken(format_numeric_host_port(reinterpret_cast<sockaddr *>(&a))), "192.168.1.1:8080");
    EXPECT_EQ(taken(format_numeric_host(reinterpret_cast<sockaddr *>(&b))), "fd00::5");
    // The brackets keep the port apart from the address, since "fd00::5:21" would itself read as
    // an IPv6 address.
    EXPECT_EQ(taken(format_numeric_host_port(reinterpret_cast<sockaddr *>(&b))), "[fd00::5]:21");
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(taken(format_numeric_host(&other)), "(null)");
}

TEST(Display, Ipv4Texts)
{
    sockaddr_in zero = v4("0.0.0.0");
    // For the zero address, bit 1 asks for digits and wins over display_default; without that bit
    // the result is "default" or "*", depending on the flag.
    EXPECT_EQ(taken(ipv4_to_display(&zero, display_default, 0)), "default");
    EXPECT_EQ(taken(ipv4_to_display(&zero, 0, 0)), "*");
    EXPECT_EQ(taken(ipv4_to_display(&zero, 1, 0)), "0.0.0.0");
    EXPECT_EQ(taken(ipv4_to_display(&zero, 1 | display_default, 0)), "0.0.0.0");
    // Bits outside the netmask (host byte order) make a host, named from /etc/hosts; an address
    // inside its mask is a network and stays dotted unless the caller says it is a host.
    sockaddr_in loopback = v4("127.0.0.1");
    EXPECT_EQ(taken(ipv4_to_display(&loopback, 0, 0xffffffff)), "127.0.0.1");
    EXPECT_EQ(taken(ipv4_to_display(&loopback, 0, 0xff000000)), "localhost");
    EXPECT_EQ(taken(ipv4_to_display(&loopback, display_host, 0xffffffff)), "localhost");
    // Cached per address and kind: asked again, the same answers.
    EXPECT_EQ(taken(ipv4_to_display(&loopback, 0, 0xffffffff)), "127.0.0.1");
    // If the cache looked at the address alone, the dotted text just returned would come back
    // here.
    EXPECT_EQ(taken(ipv4_to_display(&loopback, 0, 0xff000000)), "localhost");
    sockaddr_in6 wrong = v6("::1");
    // Cleared first, so that the EAFNOSUPPORT checked below must come from this call.
    errno = 0;
    EXPECT_EQ(ipv4_to_display(reinterpret_cast<sockaddr_in *>(&wrong), 0, 0), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
}

TEST(Display, Ipv6Texts)
{
    sockaddr_in6 zero = v6("::");
    EXPECT_EQ(taken(ipv6_to_display(&zero, display_default)), "default");
    EXPECT_EQ(taken(ipv6_to_display(&zero, 0)), "*");
    EXPECT_EQ(taken(ipv6_to_display(&zero, 1)), "::");
    sockaddr_in6 a = v6("fd00::9");
    EXPECT_EQ(taken(ipv6_to_display(&a, 1)), "fd00::9");
    sockaddr_in wrong = v4("1.2.3.4");
    errno = 0;
    EXPECT_EQ(ipv6_to_display(reinterpret_cast<sockaddr_in6 *>(&wrong), 1), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
}

TEST(Display, FromText)
{
    sockaddr_in a;
    // Result 1 marks the word "default", which stores the zero address; an ordinary address or
    // host name gives 0.
    EXPECT_EQ(ipv4_from_text("default", &a), 1);
    EXPECT_EQ(a.sin_addr.s_addr, 0u);
    EXPECT_EQ(ipv4_from_text("10.2.3.4", &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(0x0a020304));
    EXPECT_EQ(ipv4_from_text("localhost", &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    sockaddr_in6 b;
    EXPECT_EQ(ipv6_from_text("fd00::1", &b), 0);
    EXPECT_EQ(b.sin6_family, AF_INET6);
}

// The look-ups carve the caller's buffer: too small a buffer, or a name longer than the text
// space, is "buffer too small" (34) and nothing is written past the buffer.
TEST(HostEntry, BuffersAndLiterals)
{
    struct entry_case {
        int family;
        std::string name;
        size_t size;
        int status;
    };
    // The pairs pin the limits. For an IPv4 literal 300 bytes are enough and 299 are not. In 300
    // bytes a name of 256 characters is too long, while one of 255 fits and fails only because no
    // such host is found, hence ENOENT.
    const entry_case cases[] = {
        {AF_INET, "10.0.0.1", 300, 0},
        {AF_INET, "10.0.0.1", 299, ERANGE},
        {AF_INET, std::string(256, '1'), 300, ERANGE},
        {AF_INET, std::string(255, '1'), 300, ENOENT},
        {AF_INET, std::string(2000, 'a'), 472, ERANGE},
        {AF_INET6, "fd00::1", 472, 0},
        {AF_INET6, "fd00::1", 279, ERANGE},
        {AF_INET6, std::string(2000, 'a'), 472, ERANGE},
        {AF_UNIX, "10.0.0.1", 472, EINVAL},
    };
    for (const entry_case &c : cases) {
        // The heap block has exactly the stated size, so an address sanitizer can catch a write
        // past its end; a larger array would hide it.
        std::vector<char> buffer(c.size);
        hostent entry{};
        // Starts out non-null, so the null expected after a failure must have been stored by the
        // look-up.
        hostent *result = &entry;
        int status = lookup_host_by_family(c.name.c_str(), c.family, &entry, buffer.data(), buffer.size(),
                                           &result, nullptr);
        EXPECT_EQ(status, c.status) << c.name.size() << " bytes into " << c.size;
        if (status == 0) {
            ASSERT_EQ(result, &entry);
            EXPECT_EQ(entry.h_name, c.name);
            EXPECT_EQ(entry.h_addrtype, c.family);
            // A literal yields a single address, and the list must end with null because callers
            // walk it up to there.
            EXPECT_EQ(entry.h_addr_list[1], nullptr);
        } else {
            EXPECT_EQ(result, nullptr);
        }
    }
    hostent entry{};
    hostent *result;
    char buffer[472];
    EXPECT_EQ(lookup_ipv4_host(nullptr, &entry, buffer, sizeof buffer, &result, nullptr), EINVAL);
}

TEST(HostEntry, NumericAddressTexts)
{
    // 46 bytes hold the longest IPv6 text with its terminating NUL.
    char out[46];
    // Starts as neither answer, so the 1 and the later 0 must both be stored by the call.
    int ipv6 = -1;
    ASSERT_EQ(resolve_numeric_address("fd00::1", out, sizeof out, &ipv6), 1);
    EXPECT_STREQ(out, "fd00::1");
    EXPECT_EQ(ipv6, 1);
    ASSERT_EQ(resolve_numeric_address("10.0.0.1", out, sizeof out, &ipv6), 1);
    EXPECT_STREQ(out, "10.0.0.1");
    EXPECT_EQ(ipv6, 0);
    EXPECT_EQ(resolve_numeric_address(nullptr, out, sizeof out, &ipv6), 0);
}

}  // namespace
