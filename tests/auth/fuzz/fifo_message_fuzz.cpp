// libFuzzer target: one FIFO message (one read of the event FIFO) through the parser and the
// station table, as the authenticator handles it. The message is copied into a buffer of exactly
// its size, so any read past it is caught by the sanitizer.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "auth/event_loop.h"
#include "auth/frames.h"
#include "auth/network.h"
#include "auth/station.h"

namespace {

struct Fixture {
    Dot1xDaemon d;
    Dot1xNetwork net{};
    lib1x_nal_intfdesc wireless{};
    uint8_t buffer[frame_buffer_size];

    Fixture()
    {
        init_daemon(d);
        d.settings.wpa_family = 1;
        d.settings.enable1x = 1;
        net.ioctl_fd = -1;
        net.fifo_read = net.fifo_write = -1;
        const uint8_t ap[6] = {0x02, 0xaa, 0, 0, 0, 1};
        memcpy(net.wireless_mac, ap, 6);
        wireless.recv_buffer = buffer;
        wireless.kind = endpoint_link;
        net.wireless = &wireless;
        d.network = &net;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture f;
    if (size > frame_buffer_size)
        return 0;  // one read never returns more
    std::vector<uint8_t> message(data, data + size);
    DriverEvent event;
    parse_fifo_message(message, event);
    // Alternate the modes that dispatch differently.
    f.d.settings.mode = size % 2 ? mode_authenticator : mode_client_infra;
    handle_fifo_message(f.d, message);
    if (f.d.station_count > max_station_slots || f.d.station_count < 0)
        abort();
    // Keep the table from filling up for good: free a station now and then.
    if (size % 7 == 0 && event.has_mac)
        remove_station(f.d, event.mac);
    return 0;
}
