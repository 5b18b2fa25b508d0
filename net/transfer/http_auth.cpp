// Basic and Digest answers to HTTP authentication challenges.
#include "net/transfer/http_auth.h"

#include "net/transfer/tls.h"
#include "runtime/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// The Authorization value is built in a buffer of this size (its line has to fit a server's
// header limits with room to spare); an answer that does not fit is refused, never cut.
constexpr size_t answer_capacity = 512;
// Longest Digest parameter name and value taken from a challenge.
constexpr size_t max_param_name = 32;
// This bound is exclusive: a value of 127 characters is accepted, and one of 128 is refused as a
// parse error.
constexpr size_t max_param_value = 128;

// Indexed by digest_slot, so the order must stay that of the enum: the parser stores a value at
// the index where its name was found.
constexpr std::array<const char *, digest_slot_count> slot_names = {
    "realm", "nonce", "qop", "username", "uri", "cnonce", "nc", "response", "algorithm", "opaque",
};

// Spelled out instead of calling isspace, which depends on the locale and is undefined for
// negative char values other than EOF.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The sizes are compared first so that strncasecmp stays inside both views, which need not end in
// a NUL.
bool equal_nocase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

using digest = std::array<uint8_t, 16>;
using digest_hex = std::array<char, 33>;

// Writes two lower-case digits per byte, high half first, so 0x3a becomes "3a". The loop stops
// after 16 bytes at the latest, which fill 32 of the 33 characters; the last stays zero, and
// callers rely on that when they pass data() as a C string.
digest_hex to_hex(const uint8_t *bytes, size_t count = 16)
{
    static constexpr char digits[] = "0123456789abcdef";
    digest_hex hex{};
    for (size_t i = 0; i < count && 2 * i + 1 < hex.size(); ++i) {
        hex[2 * i] = digits[bytes[i] >> 4];
        hex[2 * i + 1] = digits[bytes[i] & 15];
    }
    return hex;
}

// MD5 of the pieces joined by ":", in hex.
digest_hex md5_joined(std::initializer_list<std::string_view> pieces)
{
    md5_context md5;
    md5_starts(&md5);
    bool first = true;
    for (std::string_view piece : pieces) {
        // The separator goes before every piece but the first. An empty piece keeps its colon, so
        // an empty password hashes as "user:realm:".
        if (!first)
            md5_update(&md5, ":", 1);
        md5_update(&md5, piece.data(), piece.size());
        first = false;
    }
    digest d;
    md5_finish(&md5, d.data());
    return to_hex(d.data());
}

// MD5 of an upload's body (auth-int); an empty body without a file.
bool md5_of_body(int fd, digest_hex *hex)
{
    md5_context md5;
    md5_starts(&md5);
    char buffer[8192];
    off_t offset = 0;
    // A negative fd skips the loop and leaves the hash of no bytes. pread takes its own offset, so
    // the descriptor's file position is not moved by hashing; a descriptor that cannot seek, such
    // as a pipe, fails here.
    while (fd >= 0) {
        ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        md5_update(&md5, buffer, static_cast<size_t>(n));
        offset += n;
    }
    digest d;
    md5_finish(&md5, d.data());
    *hex = to_hex(d.data());
    return true;
}

// Collects 16 random bytes, going on after a signal or a short result, and gives them as 32 hex
// digits. On failure *hex is left untouched.
bool client_nonce(digest_hex *hex)
{
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    *hex = to_hex(bytes);
    return true;
}

// The one qop this client answers with: "auth" when offered, else "auth-int", else the text as
// the server gave it.
std::string_view choose_qop(std::string_view offered)
{
    // Remembered rather than returned at once, because "auth" may still follow: "auth-int, auth"
    // gives "auth". An empty result tells the caller that neither was found.
    bool has_auth_int = false;
    while (!offered.empty()) {
        size_t comma = offered.find(',');
        std::string_view token = offered.substr(0, comma);
        while (!token.empty() && is_space(token.front()))
            token.remove_prefix(1);
        while (!token.empty() && is_space(token.back()))
            token.remove_suffix(1);
        if (equal_nocase(token, "auth"))
            return "auth";
        has_auth_int |= equal_nocase(token, "auth-int");
        if (comma == std::string_view::npos)
            break;
        offered.remove_prefix(comma + 1);
    }
    return has_auth_int ? std::string_view("auth-int") : std::string_view();
}

// Appends to a bounded buffer; false once the text would not fit.
struct bounded_text {
    char data[answer_capacity];
    size_t used = 0;
    bool fits = true;

    void add(std::string_view text)
    {
        // The text must be shorter than the free space, so used stays at or below 511: at 500, a
        // text of 11 fits and one of 12 does not. Once fits is false, later and shorter pieces are
        // dropped too.
        if (!fits || text.size() >= sizeof data - used) {
            fits = false;
            return;
        }
        memcpy(data + used, text.data(), text.size());
        used += text.size();
    }
};

const char *answer_basic(const http_target &target, std::string *answer)
{
    char joined[256];
    snprintf(joined, sizeof joined, "%s:%s", target.user ? target.user->c_str() : "",
             target.password ? target.password->c_str() : "");
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t length = strlen(joined);
    if (6 + (length + 2) / 3 * 4 > answer_capacity - 4)
        return "buffer overflow";
    std::string out = "Basic ";
    // Base64: three bytes form a 24-bit group that is cut into four 6-bit indexes. "a:b" (0x61
    // 0x3a 0x62) gives 24, 19, 41 and 34, hence "YTpi". A last group that lacks one byte ends in
    // "=", one that lacks two in "==".
    for (size_t i = 0; i < length; i += 3) {
        uint32_t group = static_cast<uint8_t>(joined[i]) << 16;
        if (i + 1 < length)
            group |= static_cast<uint8_t>(joined[i + 1]) << 8;
        if (i + 2 < length)
            group |= static_cast<uint8_t>(joined[i + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < length ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < length ? alphabet[group & 63] : '=';
    }
    *answer = std::move(out);
    return nullptr;
}

// Hashes the credentials into ha1 and the request into ha2, joins both with the nonce into the
// response, then writes out the fields. *answer is assigned only on success.
const char *answer_digest(std::string_view params, const http_target &target, http_method method,
                          int body_fd, std::string *answer)
{
    digest_params slots;
    if (const char *failure = parse_digest_challenge(params, &slots))
        return failure;
    // A successful parse guarantees these three slots, so they are dereferenced without a test;
    // qop and opaque may be unset.
    const std::string &realm = *slots[slot_realm];
    const std::string &nonce = *slots[slot_nonce];
    const std::string &algorithm = *slots[slot_algorithm];
    std::string_view user = target.user ? std::string_view(*target.user) : std::string_view();
    std::string_view password =
        target.password ? std::string_view(*target.password) : std::string_view();
    std::string_view qop;
    bool has_qop = slots[slot_qop].has_value();
    if (has_qop) {
        qop = choose_qop(*slots[slot_qop]);
        if (qop.empty())
            qop = *slots[slot_qop];
    }
    // The same digits go into the hash and the nc field, because the server recomputes the
    // response from what the header carries.
    static constexpr char nonce_count[] = "00000001";
    digest_hex cnonce;
    if (!client_nonce(&cnonce))
        return "no random numbers";

    digest_hex ha1 = md5_joined({user, realm, password});
    // The session variant hashes the hex text of the first result, not its 16 raw bytes.
    if (equal_nocase(algorithm, "md5-sess"))
        ha1 = md5_joined({ha1.data(), nonce, cnonce.data()});
    std::string_view method_name = method == http_method::put ? "PUT" : "GET";
    digest_hex ha2;
    if (equal_nocase(qop, "auth-int")) {
        digest_hex body;
        if (!md5_of_body(body_fd, &body))
            return "read error";
        ha2 = md5_joined({method_name, target.path, body.data()});
    } else {
        ha2 = md5_joined({method_name, target.path});
    }
    // The order of the pieces is set by the Digest scheme; a change would make the server's own
    // result differ. Without a qop the shorter form is used, which has no nonce count or client
    // nonce.
    digest_hex response = !qop.empty()
        ? md5_joined({ha1.data(), nonce, nonce_count, cnonce.data(), qop, ha2.data()})
        : md5_joined({ha1.data(), nonce, ha2.data()});

    bounded_text out;
    auto quoted = [&out](std::string_view name, std::string_view value, bool last = false) {
        out.add(name);
        out.add("=\"");
        out.add(value);
        out.add(last ? "\"" : "\", ");
    };
    out.add("Digest ");
    quoted("username", user);
    quoted("realm", realm);
    quoted("nonce", nonce);
    quoted("uri", target.path);
    if (has_qop) {
        // nc is written without quotes, so it does not go through quoted().
        out.add("nc=");
        out.add(nonce_count);
        out.add(", ");
        quoted("cnonce", cnonce.data());
        quoted("qop", qop);
    }
    quoted("algorithm", algorithm);
    if (slots[slot_opaque])
        quoted("opaque", *slots[slot_opaque]);
    quoted("response", response.data(), true);
    // One test at the end is enough, since fits stays false after the first piece that was
    // refused.
    if (!out.fits)
        return "buffer overflow";
    answer->assign(out.data, out.used);
    return nullptr;
}

}  // namespace

const char *parse_digest_challenge(std::string_view text, digest_params *slots)
{
    // Cleared first, since a slot that is already set keeps its value and would hide the one in
    // this challenge.
    for (auto &slot : *slots)
        slot.reset();
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && is_space(text[i]))
            ++i;
        // Blanks with no parameter after them are an error. A wholly empty text skips the loop
        // instead and fails below for its missing fields.
        if (i == n)
            return "syntax error";
        size_t name_start = i;
        while (i < n && text[i] != '=' && !is_space(text[i]))
            ++i;
        std::string_view name = text.substr(name_start, std::min(i - name_start, max_param_name));
        if (i == n && i - name_start >= max_param_name)
            return "parse auth header error";
        if (i < n && text[i] == '=')
            ++i;
        while (i < n && is_space(text[i]))
            ++i;
        if (i == n)
            return "syntax error";
        size_t value_start, value_end;
        if (text[i] == '"') {
            // Inside quotes a comma is part of the value, so qop="auth,auth-int" stays one
            // parameter for choose_qop to split.
            value_start = ++i;
            while (i < n && text[i] != '"')
                ++i;
            value_end = i;
            if (i < n)
                ++i;
            // Blanks between the closing quote and the comma are passed here so that the comma
            // test below finds its character.
            while (i < n && is_space(text[i]))
                ++i;
        } else {
            value_start = i;
            while (i < n && text[i] != ',' && !is_space(text[i]))
                ++i;
            value_end = i;
        }
        if (value_end - value_start >= max_param_value)
            return "parse auth header error";
        if (i < n && text[i] == ',')
            ++i;
        // A parameter without a slot, such as stale=true, has been consumed by now and is dropped.
        for (size_t s = 0; s < slot_names.size(); ++s) {
            size_t length = strlen(slot_names[s]);
            if (!(*slots)[s] && name.size() >= length &&
                strncasecmp(name.data(), slot_names[s], length) == 0) {
                (*slots)[s] = std::string(text.substr(value_start, value_end - value_start));
                break;
            }
        }
    }
    // Filled in before the caller sees the slots, so an answer names MD5 even when the challenge
    // gave no algorithm.
    if (!(*slots)[slot_algorithm])
        (*slots)[slot_algorithm] = "MD5";
    // Both values enter the response hash, so no answer can be computed without them.
    if (!(*slots)[slot_realm] || !(*slots)[slot_nonce])
        return "lack fields";
    return nullptr;
}

// The scheme is chosen by a case-insensitive prefix. The blank left after "Digest" is skipped by
// the parser; Basic needs neither the method nor the body.
const char *answer_challenge(std::string_view challenge, const http_target &target,
                             http_method method, int body_fd, std::string *answer)
{
    if (challenge.size() >= 5 && strncasecmp(challenge.data(), "Basic", 5) == 0)
        return answer_basic(target, answer);
    if (challenge.size() >= 6 && strncasecmp(challenge.data(), "Digest", 6) == 0)
        return answer_digest(challenge.substr(6), target, method, body_fd, answer);
    return "no response from server";
}

std::string build_authorization(std::string_view challenge, const http_target &target,
                                http_method method, int body_fd)
{
    std::string answer;
    if (const char *failure = answer_challenge(challenge, target, method, body_fd, &answer))
        fatal_msg("%s", failure);
    return answer;
}
