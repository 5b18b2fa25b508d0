// libFuzzer target: any received bytes through both answer examiners, over a buffer of exactly
// the datagram's size; what they report must lie inside it.
#include <cstdlib>
#include <vector>

#include "net/diag/traceroute/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    if (size < 2)
        return 0;
    // The first two bytes choose the probe the answer is matched against.
    const traceroute::probe_v4 probe = {uint16_t(0x8000 | data[0]), 33434, data[1],
                                        (data[0] & 1) != 0};
    const std::vector<uint8_t> datagram(bytes.begin() + 2, bytes.end());
    const traceroute::examined_v4 e = traceroute::examine_v4(datagram, probe);
    if (e.kind != traceroute::answer_v4::not_ours && e.kind != traceroute::answer_v4::too_short &&
        size_t(e.header_length) + 8 > datagram.size())
        abort();
    const traceroute::examined_v6 e6 = traceroute::check_reply6(datagram, data[0], data[1]);
    if (e6.result != 0 && datagram.size() < 72)
        abort();
    return 0;
}
