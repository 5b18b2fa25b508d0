// RADIUS message building and checking.
#include "auth/machines/radius_message.h"

#include <cstdio>
#include <cstring>

#include "auth/bytes.h"
#include "auth/crypto/crypto.h"
#include "auth/secret.h"

namespace radius {

namespace {

// Builds RADIUS messages in a caller's buffer, checks received ones, and does the MD5 and HMAC-MD5
// work that ties an answer to its request. Building follows a fixed order: start, the attributes,
// add_message_authenticator, finish, sign. An attribute that does not fit marks the message
// failed, after which finish returns 0 and sign does nothing. For received messages, parse_header
// and attributes_well_formed establish the bounds that the hashing and the attribute walk rely on.
constexpr size_t attribute_header = 2;
// An attribute with less than one value byte is malformed.
constexpr size_t min_attribute = 3;

// Looks at all n bytes and collects the differences, so the time taken does not tell where the
// first mismatch is.
bool equal_constant_time(const uint8_t *a, const uint8_t *b, size_t n)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < n; i++)
        diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

void Builder::start(uint8_t code, uint8_t identifier, const uint8_t authenticator[authenticator_size])
{
    len_ = 0;
    failed_ = cap_ < header_size;
    if (failed_)
        return;
    buf_[0] = code;
    buf_[1] = identifier;
    // A placeholder until finish() knows the total length.
    store_be16(buf_ + 2, 0);
    memcpy(buf_ + 4, authenticator, authenticator_size);
    len_ = header_size;
}

void Builder::add(uint8_t type, const void *value, size_t length)
{
    // The limit of 253 keeps the length byte, which counts the two header bytes, within 255.
    // Failure persists until start(): a shorter attribute that would still fit is refused too, so
    // no message goes out with a gap.
    if (failed_ || length > max_value || len_ + attribute_header + length > cap_ ||
        len_ + attribute_header + length > max_message) {
        failed_ = true;
        return;
    }
    buf_[len_] = type;
    buf_[len_ + 1] = uint8_t(attribute_header + length);
    if (length)
        memcpy(buf_ + len_ + attribute_header, value, length);
    len_ += attribute_header + length;
}

void Builder::add_u32(uint8_t type, uint32_t value)
{
    uint8_t v[4];
    store_be32(v, value);
    add(type, v, sizeof v);
}

void Builder::add_text(uint8_t type, const char *text) { add(type, text, strlen(text)); }

void Builder::add_split(uint8_t type, const uint8_t *value, size_t length)
{
    // 600 bytes become attributes of 253, 253 and 94. An empty value adds none.
    while (length) {
        size_t n = length < max_value ? length : max_value;
        add(type, value, n);
        value += n;
        length -= n;
    }
}

void Builder::add_message_authenticator()
{
    static constexpr uint8_t zero[message_authenticator_size] = {};
    // Taken before add() moves len_, so it points at the value. It cannot be 0 once set, which
    // lets sign() use 0 for "none".
    ma_offset_ = len_ + attribute_header;
    add(message_authenticator, zero, sizeof zero);
}

size_t Builder::finish()
{
    if (failed_)
        return 0;
    store_be16(buf_ + 2, uint16_t(len_));
    return len_;
}

void Builder::sign(const uint8_t *secret, size_t secret_length)
{
    if (failed_ || !ma_offset_)
        return;
    uint8_t mac[16];
    // The hash is defined over a zeroed field, so clearing it first also makes signing again give
    // the same result.
    memset(buf_ + ma_offset_, 0, sizeof mac);
    hmac_md5(secret, secret_length, buf_, len_, mac);
    memcpy(buf_ + ma_offset_, mac, sizeof mac);
}

bool parse_header(std::span<const uint8_t> message, Header &out)
{
    if (message.size() < header_size || message.size() > max_message)
        return false;
    // Must match exactly: a message with trailing bytes is refused as well as a truncated one.
    if (load_be16(message.data() + 2) != message.size())
        return false;
    out.code = message[0];
    out.identifier = message[1];
    out.attributes = message.subspan(header_size);
    return true;
}

// Checks the whole list before any value is used. Each step moves at least 3 bytes, so the loop
// ends; an empty list is well formed.
bool attributes_well_formed(std::span<const uint8_t> attributes)
{
    size_t pos = 0;
    while (pos < attributes.size()) {
        if (attributes.size() - pos < min_attribute)
            return false;
        const size_t length = attributes[pos + 1];
        // Compared with the bytes left, so a length running past the end is caught before pos
        // moves.
        if (length < min_attribute || length > attributes.size() - pos)
            return false;
        pos += length;
    }
    return true;
}

bool verify_response(std::span<const uint8_t> message, const uint8_t request_authenticator[authenticator_size],
                     const uint8_t *secret, size_t secret_length)
{
    Header h;
    if (!parse_header(message, h) || !attributes_well_formed(h.attributes))
        return false;

    Md5Context md5;
    md5_init(md5);
    // The Response Authenticator is MD5 over code, identifier and length, the request's
    // authenticator, the attributes and the secret. Only a holder of the secret answering this
    // very request can produce it.
    md5_update(md5, message.data(), 4);
    md5_update(md5, request_authenticator, authenticator_size);
    md5_update(md5, h.attributes.data(), h.attributes.size());
    md5_update(md5, secret, secret_length);
    uint8_t expected[16];
    md5_final(md5, expected);
    if (!equal_constant_time(expected, message.data() + 4, authenticator_size))
        return false;

    // Where a Message-Authenticator sits, and whether EAP came.
    size_t ma_offset = 0;
    int ma_count = 0;
    bool has_eap = false, bad_ma = false;
    size_t pos = header_size;
    for_each_attribute(h.attributes, [&](uint8_t type, std::span<const uint8_t> value) {
        if (type == message_authenticator) {
            ma_count++;
            bad_ma |= value.size() != message_authenticator_size;
            // pos follows the walk from byte 20, so a Message-Authenticator that comes first has
            // its value at 22.
            ma_offset = pos + attribute_header;
        }
        has_eap |= type == eap_message;
        pos += attribute_header + value.size();
    });
    // The size check also keeps the 16-byte clear and comparison below inside the message. A
    // repeated Message-Authenticator is refused because only one offset is kept.
    if (bad_ma || ma_count > 1 || (has_eap && ma_count == 0))
        return false;
    if (ma_count == 0)
        return true;

    // HMAC-MD5 over the message with the Request Authenticator in place of the Response
    // Authenticator and the Message-Authenticator zeroed.
    uint8_t copy[max_message];
    // Fits because parse_header has refused anything above max_message.
    memcpy(copy, message.data(), message.size());
    memcpy(copy + 4, request_authenticator, authenticator_size);
    memset(copy + ma_offset, 0, message_authenticator_size);
    uint8_t mac[16];
    hmac_md5(secret, secret_length, copy, message.size(), mac);
    wipe_secret(copy, message.size());
    return equal_constant_time(mac, message.data() + ma_offset, message_authenticator_size);
}

void sign_accounting_request(uint8_t *message, size_t length, const uint8_t *secret, size_t secret_length)
{
    // The length field has to be final before this call, since the hash covers the whole message.
    // The digest then replaces the zeroed bytes.
    memset(message + 4, 0, authenticator_size);
    Md5Context md5;
    md5_init(md5);
    md5_update(md5, message, length);
    md5_update(md5, secret, secret_length);
    md5_final(md5, message + 4);
}

size_t hide_password(const uint8_t *password, size_t length, const uint8_t *secret, size_t secret_length,
                     const uint8_t request_authenticator[authenticator_size], uint8_t out[128])
{
    // Longer passwords are cut to the size of out.
    if (length > 128)
        length = 128;
    // Rounds up to whole blocks: 12 bytes give 16 and 17 give 32. An empty password still takes
    // one block.
    size_t padded = length == 0 ? 16 : (length + 15) / 16 * 16;
    memset(out, 0, padded);
    memcpy(out, password, length);
    const uint8_t *previous = request_authenticator;
    for (size_t block = 0; block < padded; block += 16) {
        Md5Context md5;
        md5_init(md5);
        md5_update(md5, secret, secret_length);
        md5_update(md5, previous, 16);
        uint8_t b[16];
        md5_final(md5, b);
        for (size_t i = 0; i < 16; i++)
            out[block + i] ^= b[i];
        // Each block is masked with a hash of the secret and the hidden block before it; the first
        // uses the Request Authenticator.
        previous = out + block;
    }
    return padded;
}

bool decrypt_mppe_key(std::span<const uint8_t> value, const uint8_t *secret, size_t secret_length,
                      const uint8_t request_authenticator[authenticator_size], uint8_t key[max_mppe_key],
                      size_t &key_length)
{
    constexpr size_t salt_size = 2;
    // Requires a two-byte salt and at least one whole 16-byte block. A 32-byte key with its length
    // byte fills 33 bytes, padded to 48, so its value is 50 bytes long.
    if (value.size() < salt_size + 16 || value.size() > max_value || (value.size() - salt_size) % 16 != 0)
        return false;
    const uint8_t *salt = value.data();
    std::span<const uint8_t> cipher = value.subspan(salt_size);
    uint8_t plain[max_value];
    const uint8_t *previous = nullptr;
    for (size_t block = 0; block < cipher.size(); block += 16) {
        Md5Context md5;
        md5_init(md5);
        md5_update(md5, secret, secret_length);
        // Only the first block mixes in the request's authenticator and the salt. Later ones use
        // the preceding encrypted block, as it was received.
        if (block == 0) {
            md5_update(md5, request_authenticator, authenticator_size);
            md5_update(md5, salt, salt_size);
        } else {
            md5_update(md5, previous, 16);
        }
        uint8_t b[16];
        md5_final(md5, b);
        for (size_t i = 0; i < 16; i++)
            plain[block + i] = uint8_t(cipher[block + i] ^ b[i]);
        wipe_secret(b, sizeof b);
        previous = cipher.data() + block;
    }
    const size_t claimed = plain[0];
    // The first decrypted byte is the key length, so at most cipher.size() - 1 bytes can follow
    // it. On failure key and key_length stay untouched.
    bool ok = claimed <= max_mppe_key && claimed <= cipher.size() - 1;
    if (ok) {
        memcpy(key, plain + 1, claimed);
        key_length = claimed;
    }
    wipe_secret(plain, cipher.size());
    return ok;
}

void mac_plain(const uint8_t mac[6], char out[13])
{
    // 13 is twelve digits and the terminator.
    snprintf(out, 13, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void mac_dashed(const uint8_t mac[6], char out[18], bool upper)
{
    snprintf(out, 18, upper ? "%02X-%02X-%02X-%02X-%02X-%02X" : "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1],
             mac[2], mac[3], mac[4], mac[5]);
}

size_t encode_session_id(uint32_t v, uint8_t out[6])
{
    // Values below 0x80 are stored as a single byte.
    if (v < 0x80) {
        out[0] = uint8_t(v);
        return 1;
    }
    size_t n;
    uint8_t lead;
    if (v < 0x800) { n = 2; lead = 0xc0; }
    else if (v < 0x10000) { n = 3; lead = 0xe0; }
    else if (v < 0x200000) { n = 4; lead = 0xf0; }
    else if (v < 0x4000000) { n = 5; lead = 0xf8; }
    else { n = 6; lead = 0xfc; }
    // Fills six bits per byte from the end, leaving the top bits for the lead byte. For 0x123, n
    // is 2: out[1] becomes 0xa3, v shrinks to 4 and out[0] becomes 0xc4.
    for (size_t i = n - 1; i > 0; i--) {
        out[i] = uint8_t(0x80 | (v & 0x3f));
        v >>= 6;
    }
    // Six bytes leave two bits for the lead byte: values from 2^31 up use both.
    out[0] = uint8_t(lead | v);
    return n;
}

}  // namespace radius
