// libFuzzer target: one reply of the relay, exactly as received, through the reply walker (with
// and without room for extra addresses) and the name decoder at every offset.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > dns_reply_size)
        return 0;
    std::vector<uint8_t> reply(data, data + size);
    uint16_t id = size >= 2 ? uint16_t(reply[0] << 8 | reply[1]) : 0;
    for (int type : {dns_type_a, dns_type_aaaa}) {
        uint8_t extra[dns_max_extra * 16];
        dns_answer answer{};
        answer.extra_buffer = extra;
        answer.extra_capacity = sizeof extra;
        if (dns_read_reply(reply, id, type, &answer)) {
            if (answer.name && strlen(answer.name) > 254)
                abort();
            if (answer.extra_count > dns_max_extra &&
                uint64_t(answer.extra_count) * (uint64_t(answer.data_length) + 4) <= sizeof extra)
                abort();
            if (answer.name && (answer.data < reply.data() ||
                                answer.data + answer.data_length > reply.data() + reply.size()))
                abort();
        }
        free(answer.name);
        dns_answer plain{};
        dns_read_reply(reply, id, type, &plain);
        free(plain.name);
    }
    char text[256];
    for (size_t offset = 0; offset < size; offset++) {
        size_t next = 0;
        if (dns_decode_name(reply, offset, text, &next) && (strlen(text) > 254 || next > size))
            abort();
    }
    return 0;
}
