// Answers to Basic and Digest challenges, checked against an independent MD5 (libcrypto) computed
// from the challenge and the client nonce the answer carries.
#include "net/transfer/http_auth.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <openssl/evp.h>
#include <string>
#include <unistd.h>

namespace {

// Rebuilds by hand the answers that the authorization code should give and compares them field by
// field. An answer is split into its parameters, the realm and nonce are taken from the challenge
// and the client nonce from the answer, and the response hash is computed again with the MD5
// helper. Further tests cover the Basic scheme, default values, the choice among offered qop
// values and the message for each kind of bad challenge.
std::string md5_hex(const std::string &text)
{
    unsigned char d[16];
    EVP_Digest(text.data(), text.size(), d, nullptr, EVP_md5(), nullptr);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

http_target target(const std::string &user, const std::string &password, const std::string &path)
{
    http_target t;
    t.user = user;
    t.password = password;
    t.path = path;
    return t;
}

// The parameters of an answer: name → value, quotes removed; the order of names in `order`.
std::map<std::string, std::string> answer_params(const std::string &answer,
                                                 std::vector<std::string> *order = nullptr)
{
    std::map<std::string, std::string> out;
    EXPECT_EQ(answer.substr(0, 7), "Digest ");
    // Starts just after the seven characters of "Digest ".
    size_t i = 7;
    while (i < answer.size()) {
        size_t eq = answer.find('=', i);
        std::string name = answer.substr(i, eq - i);
        std::string value;
        // A quoted value runs to the next quote, so a comma or space inside it stays part of the
        // value. An unquoted one ends at the comma or at the end of the answer.
        if (answer[eq + 1] == '"') {
            size_t close = answer.find('"', eq + 2);
            value = answer.substr(eq + 2, close - eq - 2);
            i = close + 1;
        } else {
            size_t comma = answer.find(',', eq);
            value = answer.substr(eq + 1, comma == std::string::npos ? std::string::npos
                                                                      : comma - eq - 1);
            i = comma == std::string::npos ? answer.size() : comma;
        }
        // Both branches leave the index on the separator, if there is one; stepping over it puts
        // the index on the next name.
        if (i < answer.size() && answer.compare(i, 2, ", ") == 0)
            i += 2;
        // A repeated name would overwrite its value here but still appear twice in the order list.
        out[name] = value;
        if (order)
            order->push_back(name);
    }
    return out;
}

}  // namespace

TEST(BasicAnswer, Base64OfUserAndPassword)
{
    struct Case { std::string user, password, answer; };
    // The colon is encoded even when a side is empty: "ab" without a password becomes "ab:", and
    // two empty strings still give ":" as "Og==".
    const Case cases[] = {
        {"u", "p", "Basic dTpw"},
        {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"ab", "", "Basic YWI6"},
        {"", "", "Basic Og=="},
    };
    for (const Case &c : cases)
        EXPECT_EQ(build_authorization("Basic realm=\"r\"", target(c.user, c.password, "/"),
                                      http_method::get), c.answer);
    // The scheme name in any case.
    EXPECT_EQ(build_authorization("bAsIc", target("u", "p", "/"), http_method::get), "Basic dTpw");
}

TEST(BasicAnswer, JoinedCredentialsAreCutAt255)
{
    // 300 letters, the colon and "p" make 302 bytes, cut to 255. That is 85 groups of three, so 85
    // * 4 = 340 characters without padding, after the six of "Basic ".
    std::string answer = build_authorization("Basic", target(std::string(300, 'a'), "p", "/"),
                                             http_method::get);
    EXPECT_EQ(answer.size(), 6u + 340u);   // 255 bytes in base64
}

struct DigestCase {
    std::string challenge;
    http_method method;
    std::string body;        // for auth-int
};

class DigestAnswer : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestAnswer, ResponseMatchesAnIndependentComputation)
{
    const DigestCase &c = GetParam();
    http_target t = target("bob", "secret2", "/dir/f.bin?x=1");
    char file_name[] = "/tmp/digest-body.XXXXXX";
    int fd = -1;
    // An empty body means no file at all, and the answer is then built with descriptor -1.
    if (!c.body.empty()) {
        fd = mkstemp(file_name);
        ASSERT_EQ(write(fd, c.body.data(), c.body.size()), static_cast<ssize_t>(c.body.size()));
        // The name goes at once, but the data stays readable through the descriptor until it is
        // closed, so no file is left behind. After the write the file offset is at the end of the
        // body, so the hash of the whole body must not depend on the current offset.
        unlink(file_name);
    }
    std::string answer;
    ASSERT_EQ(answer_challenge(c.challenge, t, c.method, fd, &answer), nullptr);
    if (fd >= 0)
        close(fd);
    std::vector<std::string> order;
    auto p = answer_params(answer, &order);
    digest_params slots;
    // Dropping six characters removes the scheme word and leaves the parameters. Null means
    // success here, as it does for answer_challenge.
    ASSERT_EQ(parse_digest_challenge(c.challenge.substr(6), &slots), nullptr);
    const std::string realm = *slots[slot_realm], nonce = *slots[slot_nonce];
    EXPECT_EQ(p["username"], "bob");
    EXPECT_EQ(p["realm"], realm);
    EXPECT_EQ(p["nonce"], nonce);
    EXPECT_EQ(p["uri"], t.path);
    // Holds for challenges without an algorithm too, because the parser fills that slot with MD5.
    EXPECT_EQ(p["algorithm"], *slots[slot_algorithm]);
    EXPECT_EQ(order.back(), "response");
    EXPECT_EQ(p.count("opaque"), slots[slot_opaque] ? 1u : 0u);
    if (slots[slot_opaque]) {
        EXPECT_EQ(p["opaque"], *slots[slot_opaque]);
    }

    std::string ha1 = md5_hex(std::string("bob:") + realm + ":secret2");
    std::string method = c.method == http_method::put ? "PUT" : "GET";
    std::string expected;
    // Without qop the response covers just the two inner hashes and the nonce, so the counter,
    // client nonce and qop must all be absent from the answer.
    if (!slots[slot_qop]) {
        EXPECT_EQ(p.count("nc") + p.count("cnonce") + p.count("qop"), 0u) << answer;
        expected = md5_hex(ha1 + ":" + nonce + ":" + md5_hex(method + ":" + t.path));
    } else {
        EXPECT_EQ(p["nc"], "00000001");
        EXPECT_EQ(p["cnonce"].size(), 32u);
        // These come from the answer because the client chooses them; the expected hash can be
        // built only from what it sent.
        const std::string qop = p["qop"], cnonce = p["cnonce"];
        // The session variant hashes the first hash again with both nonces. The comparison ignores
        // case, since the challenge writes "MD5-sess".
        if (strcasecmp(slots[slot_algorithm]->c_str(), "md5-sess") == 0)
            ha1 = md5_hex(ha1 + ":" + nonce + ":" + cnonce);
        std::string a2 = method + ":" + t.path;
        // auth-int also covers the body; for the GET case without one this is the hash of the
        // empty string.
        if (qop == "auth-int")
            a2 += ":" + md5_hex(c.body);
        expected = md5_hex(ha1 + ":" + nonce + ":00000001:" + cnonce + ":" + qop + ":" +
                           md5_hex(a2));
    }
    EXPECT_EQ(p["response"], expected) << answer;
}

// The cases vary the scheme's case, quoting, spacing, opaque, algorithm and qop. The last one
// repeats the realm: the hash matches only if answer and parser settle on the same one.
INSTANTIATE_TEST_SUITE_P(Challenges, DigestAnswer, ::testing::Values(
    DigestCase{"Digest realm=\"testrealm\", nonce=\"abc123\", algorithm=MD5, qop=\"auth\"",
               http_method::get, ""},
    DigestCase{"Digest realm=\"r\", nonce=\"n\"", http_method::get, ""},             // no qop
    DigestCase{"digest realm=\"r\",nonce=\"n\",qop=auth,opaque=\"op aque\"", http_method::put, ""},
    DigestCase{"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=MD5-sess",
               http_method::get, ""},
    DigestCase{"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", http_method::put,
               std::string(20000, 'z')},
    DigestCase{"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", http_method::get, ""},
    DigestCase{"Digest realm=\"first\", realm=\"second\", nonce=\"n\", qop=\"auth\"",
               http_method::get, ""}));

TEST(DigestParameters, FirstOccurrenceWinsAndDefaults)
{
    digest_params slots;
    // The unquoted nonce must end before the space that precedes the comma, and the stale
    // parameter must not make the parse fail.
    ASSERT_EQ(parse_digest_challenge(" realm=\"a\", realm=\"b\", nonce=n1 , stale=false", &slots),
              nullptr);
    EXPECT_EQ(*slots[slot_realm], "a");
    EXPECT_EQ(*slots[slot_nonce], "n1");
    EXPECT_EQ(*slots[slot_algorithm], "MD5");
    EXPECT_FALSE(slots[slot_qop]);
}

TEST(DigestAnswer, OfferedQopListIsAnsweredWithOne)
{
    std::string answer;
    // The plain auth is chosen although it is listed second, and the answer names one value, not
    // the offered list.
    ASSERT_EQ(answer_challenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth\"",
                               target("u", "p", "/"), http_method::get, -1, &answer), nullptr);
    EXPECT_EQ(answer_params(answer)["qop"], "auth");
}

TEST(DigestAnswer, ClientNoncesDifferBetweenAnswers)
{
    std::string a, b;
    const char *challenge = "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"";
    const http_target t = target("u", "p", "/");
    ASSERT_EQ(answer_challenge(challenge, t, http_method::get, -1, &a), nullptr);
    // The same challenge and target again, so a fresh client nonce is the only thing that can make
    // the two differ.
    ASSERT_EQ(answer_challenge(challenge, t, http_method::get, -1, &b), nullptr);
    EXPECT_NE(answer_params(a)["cnonce"], answer_params(b)["cnonce"]);
}

TEST(ChallengeFailures, MessagesOfEachFault)
{
    struct Case { std::string challenge, path, message; };
    // A bare "Digest" lacks fields, while a trailing space or comma promises a parameter that
    // never comes and is a syntax error. A value may have 127 characters but not 128. The
    // 501-character path alone nearly fills the answer, whose limit is 511, so the other fields no
    // longer fit.
    const Case cases[] = {
        {"Negotiate abc", "/", "no response from server"},
        {"Digest", "/", "lack fields"},
        {"Digest ", "/", "syntax error"},
        {"Digest realm", "/", "syntax error"},
        {"Digest realm=", "/", "syntax error"},
        {"Digest realm=\"r\"", "/", "lack fields"},
        {"Digest nonce=\"n\"", "/", "lack fields"},
        {"Digest realm=\"r\", nonce=\"n\", ", "/", "syntax error"},
        {std::string("Digest realm=\"") + std::string(128, 'x') + "\", nonce=n", "/",
         "parse auth header error"},
        {std::string("Digest realm=\"") + std::string(127, 'x') + "\", nonce=n", "/", ""},
        {std::string("Digest ") + std::string(40, 'k'), "/", "parse auth header error"},
        // The answer is bounded: a long path (it may come from a redirection) does not fit.
        {"Digest realm=\"r\", nonce=\"n\"", std::string("/") + std::string(500, 'p'),
         "buffer overflow"},
    };
    for (const Case &c : cases) {
        std::string answer;
        const char *failure = answer_challenge(c.challenge, target("u", "p", c.path),
                                               http_method::get, -1, &answer);
        // Null stands for success and is mapped to the empty message that the table uses for it.
        EXPECT_EQ(failure ? failure : "", c.message) << c.challenge;
        if (!failure) {
            EXPECT_LT(answer.size(), 512u);
        }
    }
}
