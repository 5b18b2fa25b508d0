// RADIUS messages as the authenticator builds and reads them: a builder over a fixed buffer,
// the checks every answer must pass, the attribute walk and the MPPE key decryption. Nothing
// here keeps state; everything from a server is read over a bounded view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace radius {

enum Code : uint8_t {
    access_request = 1,
    access_accept = 2,
    access_reject = 3,
    accounting_request = 4,
    accounting_response = 5,
    access_challenge = 11,
};

enum Attribute : uint8_t {
    user_name = 1,
    user_password = 2,
    nas_ip_address = 4,
    nas_port = 5,
    service_type = 6,
    framed_mtu = 12,
    state = 24,
    vendor_specific = 26,
    session_timeout = 27,
    idle_timeout = 28,
    called_station_id = 30,
    calling_station_id = 31,
    nas_identifier = 32,
    acct_status_type = 40,
    acct_delay_time = 41,
    acct_input_octets = 42,
    acct_output_octets = 43,
    acct_session_id = 44,
    acct_authentic = 45,
    acct_session_time = 46,
    acct_input_packets = 47,
    acct_output_packets = 48,
    acct_terminate_cause = 49,
    nas_port_type = 61,
    connect_info = 77,
    eap_message = 79,
    message_authenticator = 80,
    acct_interim_interval = 85,
};

// Values of the integer attributes the authenticator sends.
constexpr uint32_t nas_port_type_wireless = 19;
constexpr uint32_t service_type_framed = 2;
constexpr uint32_t framed_mtu_value = 1400;
constexpr uint32_t acct_authentic_radius = 1;
enum AcctStatus : uint32_t { status_start = 1, status_stop = 2, status_interim = 3, status_accounting_on = 7 };

// Microsoft's vendor attributes carrying the session keys.
constexpr uint32_t vendor_microsoft = 311;
enum MicrosoftAttribute : uint8_t {
    ms_mppe_encryption_policy = 7,
    ms_mppe_encryption_types = 8,
    ms_mppe_send_key = 16,
    ms_mppe_recv_key = 17,
};

constexpr size_t header_size = 20;
constexpr size_t authenticator_size = 16;
constexpr size_t max_value = 253;
constexpr size_t message_authenticator_size = 16;
// The largest message RFC 2865 allows.
constexpr size_t max_message = 4096;
// MPPE keys are kept in 64-byte fields.
constexpr size_t max_mppe_key = 64;

// Appends attributes to a message in a buffer of fixed size; anything that would not fit marks
// the message as failed instead of being written.
class Builder {
public:
    Builder(uint8_t *buf, size_t capacity) : buf_(buf), cap_(capacity) {}
    // Code, identifier and authenticator; the length is written by finish().
    void start(uint8_t code, uint8_t identifier, const uint8_t authenticator[authenticator_size]);
    void add(uint8_t type, const void *value, size_t length);
    void add_u32(uint8_t type, uint32_t value);
    void add_text(uint8_t type, const char *text);
    // Splits a value over as many attributes as it needs (EAP-Message).
    void add_split(uint8_t type, const uint8_t *value, size_t length);
    // A zeroed Message-Authenticator, filled in by sign().
    void add_message_authenticator();
    // Writes the length; 0 when something did not fit.
    size_t finish();
    // HMAC-MD5 over the finished message with the Message-Authenticator zeroed.
    void sign(const uint8_t *secret, size_t secret_length);
    uint8_t *data() { return buf_; }
    size_t length() const { return len_; }
    bool failed() const { return failed_; }

private:
    uint8_t *buf_;
    size_t cap_;
    size_t len_ = 0;
    size_t ma_offset_ = 0;
    bool failed_ = false;
};

// The answer's header checked: at least a header, its length field equal to the bytes received.
struct Header {
    uint8_t code;
    uint8_t identifier;
    std::span<const uint8_t> attributes;
};
bool parse_header(std::span<const uint8_t> message, Header &out);

// Walks the attributes; false (and nothing more called) when one is shorter than 3 bytes or runs
// past the end.
template <class F>
bool for_each_attribute(std::span<const uint8_t> attributes, F f);
bool attributes_well_formed(std::span<const uint8_t> attributes);

// Verifies an answer to the request whose authenticator is `request_authenticator`: the Response
// Authenticator, the Message-Authenticator when present, and its presence when the answer
// carries EAP.
bool verify_response(std::span<const uint8_t> message, const uint8_t request_authenticator[authenticator_size],
                     const uint8_t *secret, size_t secret_length);

// MD5(message with a zero authenticator || secret) into bytes 4..20: the Request Authenticator of
// an Accounting-Request.
void sign_accounting_request(uint8_t *message, size_t length, const uint8_t *secret, size_t secret_length);

// Hides a User-Password (at most 128 bytes, padded to 16) into `out`; its length.
size_t hide_password(const uint8_t *password, size_t length, const uint8_t *secret, size_t secret_length,
                     const uint8_t request_authenticator[authenticator_size], uint8_t out[128]);

// Decrypts an MS-MPPE-Send/Recv-Key value (salt and encrypted string); false when the value is
// malformed or the key length byte claims more than was decrypted or than 64 bytes.
bool decrypt_mppe_key(std::span<const uint8_t> value, const uint8_t *secret, size_t secret_length,
                      const uint8_t request_authenticator[authenticator_size], uint8_t key[max_mppe_key],
                      size_t &key_length);

// MAC addresses as the station-id attributes carry them: 12 lowercase digits, or six pairs
// joined by "-" in lower or upper case.
void mac_plain(const uint8_t mac[6], char out[13]);
void mac_dashed(const uint8_t mac[6], char out[18], bool upper);

// Acct-Session-Id bytes of a session id (the UTF-8 scheme of RFC 2279); their number.
size_t encode_session_id(uint32_t id, uint8_t out[6]);

// ---- template ------------------------------------------------------------------------------

template <class F>
bool for_each_attribute(std::span<const uint8_t> attributes, F f)
{
    if (!attributes_well_formed(attributes))
        return false;
    size_t pos = 0;
    while (pos < attributes.size()) {
        const uint8_t type = attributes[pos], length = attributes[pos + 1];
        f(type, attributes.subspan(pos + 2, length - 2u));
        pos += length;
    }
    return true;
}

}  // namespace radius
