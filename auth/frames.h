// Formats of what crosses the daemon's edges: FIFO messages with their driver events, and the
// EAPOL frames (IEEE 802.1X-2001) it sends and parses. Parsers work on bounded views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "auth/daemon.h"

// ---- FIFO messages and driver events --------------------------------------------------------

// Bytes 0-3 of a FIFO message are ignored, byte 4 is its kind, the driver event follows.
constexpr size_t fifo_header_size = 5;
constexpr uint8_t fifo_kind_driver_event = 2;
// A station's information element never exceeds the own element buffer's size.
constexpr size_t max_station_ie = 128;

enum DriverEventId : uint8_t {
    event_no_event = 1,
    event_association_ind = 3,
    event_authentication_ind = 5,
    event_reauthentication_ind = 6,
    event_deauthentication_ind = 7,
    event_disassociation_ind = 8,
    event_mic_failure = 16,
    event_eapol_start = 19,
    event_reassociation_ind = 34,
    event_eapol_frame = 41,
    event_eapolstart_preauth = 45,
    event_eapol_frame_alt = 46,
    event_client_cipher_wpa2 = 47,
    event_client_cipher_wpa = 48,
};

// One driver event, its fields checked against the record's length.
struct DriverEvent {
    uint8_t id;
    std::span<const uint8_t> record;  // the whole event record
    bool has_mac;
    uint8_t mac[6];
    std::span<const uint8_t> ie;      // events 3 and 34
    std::span<const uint8_t> frame;   // events 41 and 46: the whole Ethernet frame
    uint32_t counters[4];             // event 8, driver order
    uint16_t reason;                  // event 8, low 16 bits of the reason field
    uint8_t cipher;                   // events 47 and 48
};

enum class FifoParse {
    ok,
    wrong_kind,  // byte 4 is not 2
    malformed,   // too short, or a length field pointing past the message or over its bound
};

// Parses one FIFO message (one read). Unknown event ids parse as ok with only `id` and `record`.
FifoParse parse_fifo_message(std::span<const uint8_t> message, DriverEvent &event);

// ---- EAPOL frames ---------------------------------------------------------------------------

constexpr uint16_t ethertype_eapol = 0x888e;
constexpr uint16_t ethertype_preauth = 0x88c7;
constexpr size_t ether_header_size = 14;
constexpr size_t eapol_header_size = 18;  // Ethernet header, version, type, body length

enum EapolPacketType : uint8_t {
    eapol_eap_packet = 0,
    eapol_start = 1,
    eapol_logoff = 2,
    eapol_key = 3,
};

enum EapCode : uint8_t {
    eap_request = 1,
    eap_response = 2,
    eap_success = 3,
    eap_failure = 4,
};

struct EapolFrame {
    const uint8_t *dst;
    const uint8_t *src;
    uint16_t ethertype;
    uint8_t version;
    uint8_t type;
    uint16_t body_length;
    std::span<const uint8_t> body;  // exactly body_length bytes
};

// False when the frame is shorter than its header or its body length points past the frame.
bool parse_eapol_frame(std::span<const uint8_t> frame, EapolFrame &out);

// Writes the Ethernet and EAPOL headers at buf[0..18); returns 18.
size_t write_eapol_header(uint8_t *buf, const uint8_t dst[6], const uint8_t src[6], uint16_t ethertype,
                          uint8_t type, uint16_t body_length);

// EAP packet in an EAPOL body (RFC 3748 layout).
struct EapPacket {
    uint8_t code;
    uint8_t identifier;
    uint16_t length;
    uint8_t type;                     // Request/Response only, else 0
    std::span<const uint8_t> data;    // type data
};
bool parse_eap_packet(std::span<const uint8_t> body, EapPacket &out);

// EAPOL-Key body, WPA/RSN descriptor: frame offsets.
namespace key_frame {
constexpr size_t descriptor_type = 18;
constexpr size_t key_info = 19;
constexpr size_t key_length = 21;
constexpr size_t replay_counter = 23;
constexpr size_t nonce = 31;
constexpr size_t iv = 63;
constexpr size_t rsc = 79;
constexpr size_t id = 87;
constexpr size_t mic = 95;
constexpr size_t data_length = 111;
constexpr size_t data = 113;
}  // namespace key_frame

// Key information bits.
enum KeyInfo : uint16_t {
    key_info_version_mask = 0x0007,
    key_info_pairwise = 1 << 3,
    key_info_index_mask = 3 << 4,
    key_info_install = 1 << 6,
    key_info_ack = 1 << 7,
    key_info_mic = 1 << 8,
    key_info_secure = 1 << 9,
    key_info_error = 1 << 10,
    key_info_request = 1 << 11,
    key_info_encrypted = 1 << 12,
};

// EAPOL-Key body, RC4 descriptor (dynamic WEP): frame offsets.
namespace rc4_key_frame {
constexpr size_t descriptor_type = 18;
constexpr size_t key_length = 19;
constexpr size_t replay_counter = 21;
constexpr size_t iv = 29;
constexpr size_t index = 45;
constexpr size_t signature = 46;
constexpr size_t key = 62;
constexpr size_t body_without_key = 44;
}  // namespace rc4_key_frame

// A WPA/RSN EAPOL-Key frame, fields checked against the frame's length.
struct KeyFrame {
    uint8_t descriptor_type;
    uint16_t key_info;
    uint16_t key_length;
    uint64_t replay_counter;
    const uint8_t *nonce;  // 32 bytes
    const uint8_t *mic;    // 16 bytes
    std::span<const uint8_t> key_data;
};
// False unless the frame is an EAPOL-Key frame whose body holds the descriptor and whose key data
// length stays inside the body.
bool parse_key_frame(std::span<const uint8_t> frame, KeyFrame &out);
