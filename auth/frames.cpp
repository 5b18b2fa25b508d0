// Parsers and builders of FIFO messages and EAPOL frames.
#include "auth/frames.h"

#include <cstring>

#include "auth/bytes.h"

// Decodes FIFO messages, EAPOL frames, EAP packets and EAPOL-Key frames, and writes the EAPOL
// header. Each parser checks a length against the bytes at hand before using it and reports
// failure through its return value, after which the output may be partly filled. Variable parts
// come back as views or pointers into the input, so the caller's buffer must outlive them.
// parse_key_frame builds on parse_eapol_frame, while parse_eap_packet takes a body that has
// already been cut out.
FifoParse parse_fifo_message(std::span<const uint8_t> message, DriverEvent &event)
{
    event = DriverEvent{};
    ByteReader r(message);
    uint8_t kind;
    if (!r.skip(4) || !r.u8(kind))
        return FifoParse::malformed;
    if (kind != fifo_kind_driver_event)
        return FifoParse::wrong_kind;
    // Taken before the id is read, so the record starts with the id byte.
    event.record = r.rest();
    if (!r.u8(event.id))
        return FifoParse::malformed;

    switch (event.id) {
    case event_association_ind:
    case event_reassociation_ind: {
        uint16_t ie_len;
        if (!r.skip(1) || !r.bytes(event.mac, 6) || !r.be16(ie_len))
            return FifoParse::malformed;
        // The bound is inclusive: 128 bytes pass, 129 are malformed even if the message holds
        // them.
        if (ie_len > max_station_ie || !r.view(ie_len, event.ie))
            return FifoParse::malformed;
        event.has_mac = true;
        break;
    }
    case event_authentication_ind:
    case event_deauthentication_ind:
    case event_eapol_start:
    case event_eapolstart_preauth:
        if (!r.skip(1) || !r.bytes(event.mac, 6))
            return FifoParse::malformed;
        event.has_mac = true;
        break;
    case event_disassociation_ind: {
        uint32_t reason;
        if (!r.skip(1) || !r.bytes(event.mac, 6))
            return FifoParse::malformed;
        for (auto &c : event.counters)
            if (!r.be32(c))
                return FifoParse::malformed;
        if (!r.be32(reason))
            return FifoParse::malformed;
        // The field is read as 32 bits and cut to its low 16, so 0x00010003 becomes 3.
        event.reason = uint16_t(reason);
        event.has_mac = true;
        break;
    }
    case event_eapol_frame:
    case event_eapol_frame_alt: {
        uint16_t frame_len;
        if (!r.skip(1) || !r.be16(frame_len))
            return FifoParse::malformed;
        if (frame_len > frame_buffer_size || !r.view(frame_len, event.frame))
            return FifoParse::malformed;
        break;
    }
    case event_client_cipher_wpa2:
    case event_client_cipher_wpa:
        if (!r.skip(1) || !r.u8(event.cipher))
            return FifoParse::malformed;
        break;
    default:
        break;
    }
    return FifoParse::ok;
}

bool parse_eapol_frame(std::span<const uint8_t> frame, EapolFrame &out)
{
    if (frame.size() < eapol_header_size)
        return false;
    const uint8_t *p = frame.data();
    out.dst = p;
    out.src = p + 6;
    out.ethertype = load_be16(p + 12);
    out.version = p[14];
    out.type = p[15];
    out.body_length = load_be16(p + 16);
    // The header check above keeps this subtraction from wrapping. Extra bytes are allowed: a
    // 60-byte frame with a body length of 4 yields a 4-byte body and leaves 38 bytes out.
    if (out.body_length > frame.size() - eapol_header_size)
        return false;
    out.body = frame.subspan(eapol_header_size, out.body_length);
    return true;
}

// Needs 18 writable bytes at buf. The body length is only recorded; the returned size is the
// offset where the caller puts the body.
size_t write_eapol_header(uint8_t *buf, const uint8_t dst[6], const uint8_t src[6], uint16_t ethertype,
                          uint8_t type, uint16_t body_length)
{
    memcpy(buf, dst, 6);
    memcpy(buf + 6, src, 6);
    store_be16(buf + 12, ethertype);
    buf[14] = 1;  // protocol version sent
    buf[15] = type;
    store_be16(buf + 16, body_length);
    return eapol_header_size;
}

bool parse_eap_packet(std::span<const uint8_t> body, EapPacket &out)
{
    ByteReader r(body);
    out = EapPacket{};
    if (!r.u8(out.code) || !r.u8(out.identifier) || !r.be16(out.length))
        return false;
    // The EAP length counts its own four header bytes and may be smaller than the body, in which
    // case the rest is ignored.
    if (out.length < 4 || out.length > body.size())
        return false;
    if (out.code == eap_request || out.code == eap_response) {
        if (out.length < 5 || !r.u8(out.type))
            return false;
        // Starts after the type byte, so a length of 5 gives empty data.
        out.data = body.subspan(5, out.length - 5);
    }
    return true;
}

bool parse_key_frame(std::span<const uint8_t> frame, KeyFrame &out)
{
    EapolFrame eapol;
    if (!parse_eapol_frame(frame, eapol) || eapol.type != eapol_key)
        return false;
    // The descriptor up to the key data length field.
    if (eapol.body_length < key_frame::data - eapol_header_size)
        return false;
    // The body holds at least 113 - 18 = 95 bytes from here on, which covers the fixed offsets
    // read below.
    const uint8_t *p = frame.data();
    out.descriptor_type = p[key_frame::descriptor_type];
    out.key_info = load_be16(p + key_frame::key_info);
    out.key_length = load_be16(p + key_frame::key_length);
    out.replay_counter = load_be64(p + key_frame::replay_counter);
    out.nonce = p + key_frame::nonce;
    out.mic = p + key_frame::mic;
    // Key data is bounded by the EAPOL body, not the frame, so padding is never taken for it. A
    // body of 117 bytes leaves room for 22.
    uint16_t data_len = load_be16(p + key_frame::data_length);
    if (data_len > eapol.body_length - (key_frame::data - eapol_header_size))
        return false;
    out.key_data = frame.subspan(key_frame::data, data_len);
    return true;
}
