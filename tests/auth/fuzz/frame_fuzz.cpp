// libFuzzer target: one received Ethernet frame through the EAPOL, EAP and EAPOL-Key parsers,
// the frame lookup and the MIC check, over a buffer of exactly the frame's size.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "auth/crypto/crypto.h"
#include "auth/frames.h"
#include "auth/station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > frame_buffer_size)
        return 0;
    std::vector<uint8_t> frame(data, data + size);
    EapolFrame f;
    if (parse_eapol_frame(frame, f)) {
        if (f.body.data() + f.body.size() > frame.data() + frame.size())
            abort();
        EapPacket eap;
        if (parse_eap_packet(f.body, eap) && eap.data.size() + 5 > f.body.size() + 1)
            abort();
    }
    KeyFrame k;
    if (parse_key_frame(frame, k)) {
        if (k.key_data.data() + k.key_data.size() > frame.data() + frame.size())
            abort();
        static const uint8_t kck[16] = {1};
        int version = k.key_info & key_info_version_mask;
        eapol_key_mic_verify(version, kck, frame.data(), key_frame::data + k.key_data.size());
    }
    static Dot1xDaemon d;
    find_station_by_frame(d, frame);
    return 0;
}
