// The DNS client's packets: questions as they go out and replies as they are walked, including
// replies no relay should send. Each reply is a small byte fixture built below.
#include "runtime/net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Writes a name as length-prefixed labels with a closing zero: "host.test" becomes 4 host 4 test
// 0, 11 bytes. It checks no limits, so the tests can also build names that are too long for DNS.
// An empty name gives just the zero.
bytes encoded(const std::string &name)
{
    bytes out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out.push_back(uint8_t(dot - start));
        out.insert(out.end(), name.begin() + long(start), name.begin() + long(dot));
        // Steps over the dot. After a trailing dot this reaches the end of the name, so no empty
        // label is added.
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// Appends the low 16 bits, high byte first, as DNS wants them on the wire.
void put16(bytes &b, unsigned v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// The id walk() tells the reader to expect, so replies carry it unless a test wants a mismatch.
constexpr uint16_t query_id = 0x1234;

// A reply header and the question for name (type A), followed by nothing yet.
bytes reply_start(unsigned answers, const std::string &name = "host.test", unsigned flags = 0x8180,
                  uint16_t id = query_id)
{
    // The header takes 12 bytes, so the question's name starts at offset 12. The answer count is
    // only what the header claims; callers append the records themselves and may add fewer. The
    // default flags 0x8180 mark a response without an error code.
    bytes b;
    put16(b, id);
    put16(b, flags);
    put16(b, 1);
    put16(b, answers);
    put16(b, 0);
    put16(b, 0);
    bytes n = encoded(name);
    b.insert(b.end(), n.begin(), n.end());
    put16(b, 1);
    put16(b, 1);
    return b;
}

void add_record(bytes &b, const bytes &owner, unsigned type, const bytes &data)
{
    b.insert(b.end(), owner.begin(), owner.end());
    put16(b, type);
    put16(b, 1);
    // The time to live is 32 bits wide, written as two halves: 0 and 60 make 60 seconds.
    put16(b, 0);
    put16(b, 60);
    // The length written here agrees with the data, so tests that need a broken record cut or
    // extend the packet by hand.
    put16(b, unsigned(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

const bytes to_question = {0xc0, 0x0c};   // a pointer to the question's name

struct walked {
    bool ok;
    // Empty when the reader left no name behind.
    std::string name;
    int type;
    std::vector<std::string> addresses;   // the first answer, then the extra ones
};

// Runs the reader over a reply and turns its answer into strings that are easy to compare.
// Addresses are collected only from a reply that was accepted and whose first answer is 4 bytes
// long, so an IPv6 or empty answer leaves the list empty.
walked walk(const bytes &reply, int type = dns_type_a, bool with_extra = true)
{
    uint8_t extra[256];
    // Zeroed so that a null name afterwards means the reader did not set one.
    dns_answer answer{};
    if (with_extra) {
        answer.extra_buffer = extra;
        answer.extra_capacity = sizeof extra;
    }
    walked w{};
    w.ok = dns_read_reply(reply, query_id, type, &answer);
    w.type = answer.type;
    if (answer.name) {
        w.name = answer.name;
        // The name is heap memory that belongs to the caller, and it is released even when the
        // reply was refused.
        free(answer.name);
        if (w.ok && answer.data_length == 4) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, answer.data, text, sizeof text);
            w.addresses.push_back(text);
            for (int i = 0; i < answer.extra_count; i++) {
                // Extra addresses lie packed, 4 bytes each, so number 1 starts at byte 4.
                inet_ntop(AF_INET, extra + i * 4, text, sizeof text);
                w.addresses.push_back(text);
            }
        }
    }
    return w;
}

bytes a_data(int last) { return {10, 0, 0, uint8_t(last)}; }

TEST(DnsQuestion, EncodesHeaderNameTypeAndClass)
{
    uint8_t packet[512];
    int length = dns_build_question(packet, sizeof packet, "www.example.test", 0xbeef, dns_type_aaaa);
    // The id, flags with only "recursion desired" set, one question and three empty record counts.
    bytes expected = {0xbe, 0xef, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    bytes name = encoded("www.example.test");
    expected.insert(expected.end(), name.begin(), name.end());
    // Type 28 is AAAA and class 1 is Internet.
    expected.insert(expected.end(), {0, 28, 0, 1});
    ASSERT_EQ(length, int(expected.size()));
    EXPECT_EQ(bytes(packet, packet + length), expected);
}

TEST(DnsQuestion, TrailingDotIsTheSameName)
{
    uint8_t with[512], without[512];
    int a = dns_build_question(with, sizeof with, "host.test.", 1, dns_type_a);
    int b = dns_build_question(without, sizeof without, "host.test", 1, dns_type_a);
    // Without this check, two refusals would compare as equal and pass.
    ASSERT_GT(a, 0);
    ASSERT_EQ(a, b);
    EXPECT_EQ(bytes(with, with + a), bytes(without, without + b));
}

TEST(DnsQuestion, MalformedNamesAreRefused)
{
    struct name_case {
        std::string name;
        bool accepted;
    };
    const std::string label63(63, 'a'), label64(64, 'a');
    // 4 labels of 63 = 4 * 64 + 1 = 257 bytes on the wire: over the 255 of a DNS name.
    const std::string too_long = label63 + "." + label63 + "." + label63 + "." + label63;
    // Three labels of 63 and one of 61 take 3 * 64 + 62 + 1 = 255 bytes, exactly the limit.
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    const name_case cases[] = {
        {"a", true},       {label63 + ".test", true}, {label64 + ".test", false}, {"a..b", false},
        {".a", false},     {"", false},               {".", false},               {too_long, false},
        {longest, true},   {std::string(300, 'x'), false},
    };
    for (const name_case &c : cases) {
        uint8_t packet[512];
        int length = dns_build_question(packet, sizeof packet, c.name.c_str(), 1, dns_type_a);
        EXPECT_EQ(length > 0, c.accepted) << "name of " << c.name.size() << " bytes: " << c.name;
        if (length > 0) {
            // Header, longest name, then type and class: 271 bytes at most.
            EXPECT_LE(length, 12 + 255 + 4);
        }
    }
}

TEST(DnsReply, FirstAnswerOfTheAskedType)
{
    bytes r = reply_start(1);
    add_record(r, to_question, 1, a_data(7));
    walked w = walk(r);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.name, "host.test");
    EXPECT_EQ(w.addresses, std::vector<std::string>{"10.0.0.7"});
}

TEST(DnsReply, CnameThenTenAddressesGivesTheFirstAndSevenMore)
{
    bytes r = reply_start(11, "alias.test");
    bytes target = encoded("target.test");
    add_record(r, to_question, 5, target);
    // Points at the CNAME's data: 12 header bytes, 12 for the encoded alias, 4 for type and class,
    // then 12 for the record's owner pointer and fixed fields, which gives offset 40. The single
    // low byte works only while the offset stays below 256.
    const bytes to_target = {0xc0, uint8_t(12 + encoded("alias.test").size() + 4 + 12)};
    for (int i = 1; i <= 10; i++)
        add_record(r, to_target, 1, a_data(i));
    walked w = walk(r);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.name, "target.test");
    // The limit of eight does not come from the buffer: at 8 bytes of room per address, nine more
    // would need 72 of the 256.
    EXPECT_EQ(w.addresses, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4",
                                                     "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"}));
}

TEST(DnsReply, OnlyOtherTypesLeavesNoName)
{
    bytes r = reply_start(1);
    add_record(r, to_question, 28, bytes(16, 1));
    walked w = walk(r);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.name, "");
    // The type reported is that of the record found, not the one asked for, so a caller can tell
    // what came instead.
    EXPECT_EQ(w.type, 28);
}

// Every one of these is an ordinary refusal: no crash, no read past the reply (the sanitizer
// build runs the same table).
TEST(DnsReply, MalformedRepliesAreRefused)
{
    struct reply_case {
        const char *what;
        bytes reply;
    };
    std::vector<reply_case> cases;
    // Starts a reply that claims the given number of answers and lets fill append whatever should
    // follow the question.
    auto with = [](unsigned answers, auto &&fill) {
        bytes r = reply_start(answers);
        fill(r);
        return r;
    };
    // Offset of the first record, 12 + 11 + 4 = 27 for host.test; the looping cases aim their
    // pointers at it.
    const size_t answer_at = reply_start(0).size();
    cases.push_back({"empty", {}});
    const bytes whole = reply_start(1);
    cases.push_back({"header cut short", bytes(whole.begin(), whole.begin() + 7)});
    // 16 bytes end inside the question's name, after its length byte and three letters.
    cases.push_back({"question cut short", bytes(whole.begin(), whole.begin() + 16)});
    cases.push_back({"more answers than records", with(5, [](bytes &r) { add_record(r, to_question, 1, a_data(1)); })});
    cases.push_back({"no answers", reply_start(0)});
    cases.push_back({"wrong id", reply_start(1, "host.test", 0x8180, query_id + 1)});
    cases.push_back({"not a response", reply_start(1, "host.test", 0x0100)});
    cases.push_back({"error code", reply_start(1, "host.test", 0x8183)});
    cases.push_back({"pointer to itself", with(1, [&](bytes &r) {
                         // The shift binds tighter than the "or", so the bytes are 0xc0 and 27: a
                         // pointer at offset 27 that leads to offset 27.
                         add_record(r, {uint8_t(0xc0 | answer_at >> 8), uint8_t(answer_at)}, 1, a_data(1));
                     })});
    cases.push_back({"two pointers in a ring", with(1, [&](bytes &r) {
                         // The pointer at 27 leads to 29, and the one at 29 leads back to 27.
                         add_record(r, {0xc0, uint8_t(answer_at + 2), 0xc0, uint8_t(answer_at)}, 1, a_data(1));
                     })});
    cases.push_back({"pointer past the end", with(1, [](bytes &r) { add_record(r, {0xff, 0xff}, 1, a_data(1)); })});
    cases.push_back({"pointer cut in half", with(1, [](bytes &r) { r.push_back(0xc0); })});
    cases.push_back({"label past the end", with(1, [](bytes &r) { r.insert(r.end(), {0x3f, 'a', 'b'}); })});
    // Each label is legal on its own, but five of 60 take 306 bytes on the wire, over the limit of
    // 255.
    cases.push_back({"name of 300 characters", with(1, [](bytes &r) {
                         add_record(r, encoded(std::string(60, 'a') + "." + std::string(60, 'a') + "." +
                                               std::string(60, 'a') + "." + std::string(60, 'a') + "." +
                                               std::string(60, 'a')),
                                    1, a_data(1));
                     })});
    // Each round reads 63 letters before jumping back, so the name grows by a label every time,
    // unlike the loops above, which never produce a character.
    cases.push_back({"name growing round a pointer", with(1, [&](bytes &r) {
                         bytes owner = {0x3f};
                         owner.insert(owner.end(), 63, 'b');
                         owner.insert(owner.end(), {uint8_t(0xc0 | answer_at >> 8), uint8_t(answer_at)});
                         add_record(r, owner, 1, a_data(1));
                     })});
    cases.push_back({"record data past the end", with(1, [](bytes &r) {
                         add_record(r, to_question, 1, a_data(1));
                         r.resize(r.size() - 2);
                     })});
    cases.push_back({"fixed fields cut short", with(1, [](bytes &r) { r.insert(r.end(), {0xc0, 0x0c, 0, 1, 0}); })});
    // Extra addresses are packed at one fixed size, so a record of 5 bytes after one of 4 has to
    // fail the reply.
    cases.push_back({"second address of another length", with(2, [](bytes &r) {
                         add_record(r, to_question, 1, a_data(1));
                         add_record(r, to_question, 1, {10, 0, 0, 2, 9});
                     })});
    bytes question_loop = reply_start(0);
    // Keeps only the header, so the new question's name sits at offset 12 and its pointer, 0xc0
    // 0x0c, leads to itself. The record after it is well formed, which leaves the question as the
    // only reason to refuse.
    question_loop.resize(12);
    question_loop[7] = 1;   // one answer
    question_loop.insert(question_loop.end(), {0xc0, 0x0c, 0, 1, 0, 1});
    add_record(question_loop, encoded("x"), 1, a_data(1));
    cases.push_back({"question name pointing at itself", question_loop});

    for (const reply_case &c : cases) {
        // A copy of exactly the reply's size, so that any read past it is seen.
        std::vector<uint8_t> exact(c.reply);
        walked w = walk(exact);
        EXPECT_FALSE(w.ok) << c.what;
        // A refused reply must not leave a name that a caller could take for a result.
        EXPECT_EQ(w.name, "") << c.what;
    }
}

TEST(DnsReply, ZeroLengthAnswerIsNoAddress)
{
    bytes r = reply_start(1);
    add_record(r, to_question, 1, {});
    walked w = walk(r);
    // Walked fine, but an address record without an address gives nothing to the look-ups.
    EXPECT_TRUE(w.addresses.empty());
}

TEST(DnsReply, TooManyFollowingRecordsForTheExtraBufferStopsAtTheFirst)
{
    // 200 following records of 4 bytes need 1600 bytes of room: more than the 256 given.
    bytes r = reply_start(201);
    // Stops after 30 records, at 507 bytes, although the header claims 201. The reply is still
    // accepted because the reader gives up on extras before walking them.
    for (int i = 0; i < 201 && r.size() < 500; i++)
        add_record(r, to_question, 1, a_data(i));
    r.resize(512);
    // Calls the reader directly because walk() would trust the count of 200 and read 800 bytes
    // from a buffer of 256.
    uint8_t extra[256];
    dns_answer answer{};
    answer.extra_buffer = extra;
    answer.extra_capacity = sizeof extra;
    ASSERT_TRUE(dns_read_reply(r, query_id, dns_type_a, &answer));
    // Here the count says how many records follow the first, not how many addresses were stored.
    EXPECT_EQ(answer.extra_count, 200);
    free(answer.name);
}

TEST(DnsName, DecodesCompressedNames)
{
    bytes r = reply_start(0, "a.example.test");
    size_t at = r.size();
    // The question's name starts at 12 with the two bytes of "a", so offset 14 is where "example"
    // begins.
    r.insert(r.end(), {3, 'w', 'w', 'w', 0xc0, 14});   // "www" + the question's "example.test"
    char text[256];
    size_t next = 0;
    ASSERT_TRUE(dns_decode_name(r, at, text, &next));
    EXPECT_STREQ(text, "www.example.test");
    // Reading resumes after the pointer itself, 4 bytes of "www" and 2 of pointer, not where the
    // pointer led.
    EXPECT_EQ(next, at + 6);
}

}  // namespace
