// RADIUS answers as a test server forges them: correct by default, and every way a server could
// lie on request (lengths, authenticators, MPPE key lengths).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "auth/crypto/crypto.h"

// Builds a RADIUS answer in two stages: attributes are appended as encoded bytes in call order,
// then wrapped in a header and signed with the shared secret. Attributes must be added before the
// build call, which works on a copy and leaves them unchanged. MPPE keys must be encrypted with
// the same secret and request authenticator that the build call gets, or the receiver cannot
// decrypt them.
struct RadiusForge {
    using Bytes = std::vector<uint8_t>;
    Bytes attributes;

    void attr(uint8_t type, const Bytes &value)
    {
        attributes.push_back(type);
        // The length counts the type and length bytes too, so a value may hold at most 253 bytes.
        attributes.push_back(uint8_t(value.size() + 2));
        attributes.insert(attributes.end(), value.begin(), value.end());
    }
    void raw(const Bytes &bytes) { attributes.insert(attributes.end(), bytes.begin(), bytes.end()); }
    void eap(const Bytes &packet)
    {
        // A longer packet is split over consecutive attributes: 1700 bytes give six of 253 and one
        // of 182.
        for (size_t i = 0; i < packet.size(); i += 253)
            attr(79, Bytes(packet.begin() + long(i), packet.begin() + long(std::min(packet.size(), i + 253))));
    }
    // An MS-MPPE key (16 send, 17 receive) encrypted as RFC 2548 says; `claimed` lies about its
    // length when not negative, `pad_to` gives the encrypted string another size.
    void mppe(uint8_t type, const Bytes &key, const std::string &secret, const uint8_t request_auth[16],
              int claimed = -1, size_t pad_to = 0)
    {
        Bytes plain = {uint8_t(claimed < 0 ? key.size() : size_t(claimed))};
        plain.insert(plain.end(), key.begin(), key.end());
        // The length byte is padded along with the key: 32 + 1 bytes become 48. A claimed length
        // of 60 then points past the plaintext.
        size_t size = pad_to ? pad_to : (plain.size() + 15) / 16 * 16;
        plain.resize(size, 0);
        const uint8_t salt[2] = {0x80, 0x01};
        Bytes value(salt, salt + 2);
        const uint8_t *previous = nullptr;
        for (size_t block = 0; block < plain.size(); block += 16) {
            Md5Context c;
            md5_init(c);
            md5_update(c, secret.data(), secret.size());
            if (block == 0) {
                md5_update(c, request_auth, 16);
                md5_update(c, salt, 2);
            } else {
                md5_update(c, previous, 16);
            }
            uint8_t b[16];
            md5_final(c, b);
            for (size_t i = 0; i < 16 && block + i < plain.size(); i++)
                value.push_back(uint8_t(plain[block + i] ^ b[i]));
            // Each later block is keyed by the ciphertext before it, after the 2 salt bytes. The
            // pointer is read before the next push_back can move the buffer.
            previous = value.data() + 2 + block;
        }
        Bytes vsa = {0, 0, 0x01, 0x37, type, uint8_t(value.size() + 2)};
        vsa.insert(vsa.end(), value.begin(), value.end());
        attr(26, vsa);
    }

    struct Lies {
        bool message_authenticator = true;  // add one (valid unless bad_ma)
        bool bad_ma = false;
        bool bad_authenticator = false;
        int length_delta = 0;               // added to the length field
    };

    Bytes build(uint8_t code, uint8_t identifier, const uint8_t request_auth[16], const std::string &secret,
                const Lies &lies) const
    {
        Bytes m(20 + attributes.size(), 0);
        m[0] = code;
        m[1] = identifier;
        memcpy(m.data() + 4, request_auth, 16);
        std::copy(attributes.begin(), attributes.end(), m.begin() + 20);
        size_t ma = 0;
        if (lies.message_authenticator) {
            m.push_back(80);
            m.push_back(18);
            ma = m.size();
            m.resize(m.size() + 16, 0);
        }
        const size_t length = m.size();
        m[2] = uint8_t(length >> 8);
        m[3] = uint8_t(length);
        if (ma) {
            uint8_t mac[16];
            // Computed while the header holds the request authenticator and the true length, and
            // the attribute's own 16 bytes are zero.
            hmac_md5(secret.data(), secret.size(), m.data(), m.size(), mac);
            memcpy(m.data() + ma, mac, 16);
            if (lies.bad_ma)
                m[ma] ^= 1;
        }
        Md5Context c;
        md5_init(c);
        // Runs after any damage to the Message-Authenticator, so that bad_ma leaves this digest
        // valid.
        md5_update(c, m.data(), m.size());
        md5_update(c, secret.data(), secret.size());
        md5_final(c, m.data() + 4);
        if (lies.bad_authenticator)
            m[4] ^= 1;
        // Changed only after signing, so both digests cover the true length: 46 bytes with a delta
        // of 7 claim 53.
        const size_t told = size_t(long(length) + lies.length_delta);
        m[2] = uint8_t(told >> 8);
        m[3] = uint8_t(told);
        return m;
    }
};
