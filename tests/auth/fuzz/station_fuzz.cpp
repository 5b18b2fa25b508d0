// libFuzzer target: what a station and its driver can throw at the machines. The input is a
// sequence of records (kind byte, length byte, bytes): EAPOL frames from the station, driver
// events, ticks; after each the machines step as the loop steps them.
#include <cstdlib>
#include <vector>

#include "auth/event_loop.h"
#include "auth/machines.h"
#include "auth/machines/dot1x.h"
#include "fuzz_daemon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FuzzDaemon *f = new FuzzDaemon;
    Dot1xDaemon &d = f->d;
    size_t pos = 0;
    while (pos + 2 <= size) {
        const uint8_t kind = data[pos], length = data[pos + 1];
        pos += 2;
        if (length > size - pos)
            break;
        const uint8_t *body = data + pos;
        pos += length;
        std::vector<uint8_t> m = {0, 0, 0, 0, 2};
        switch (kind % 4) {
        case 0: {  // an EAPOL frame from the station: event 41
            std::vector<uint8_t> frame(f->net.wireless_mac, f->net.wireless_mac + 6);
            frame.insert(frame.end(), FuzzDaemon::station_mac, FuzzDaemon::station_mac + 6);
            frame.insert(frame.end(), {0x88, 0x8e});
            frame.insert(frame.end(), body, body + length);
            m.insert(m.end(), {41, 0, uint8_t(frame.size() >> 8), uint8_t(frame.size())});
            m.insert(m.end(), frame.begin(), frame.end());
            break;
        }
        case 1:  // a driver event for the station: id, then the rest
            m.insert(m.end(), {length ? body[0] : uint8_t(0), 0});
            m.insert(m.end(), FuzzDaemon::station_mac, FuzzDaemon::station_mac + 6);
            if (length)
                m.insert(m.end(), body + 1, body + length);
            break;
        case 2:  // time passes
            for (int i = 0; i < 10 * (length % 8 + 1); i++)
                tick_work(d);
            step_all_stations(d);
            continue;
        default:  // a raw FIFO message
            m.assign(body, body + length);
            break;
        }
        handle_fifo_message(d, m);
        f->drain();
    }
    for (int i = 0; i < 32; i++)
        if (d.slots[i] && d.slots[i]->in_use)
            remove_station(d, d.slots[i]->station->mac);
    return 0;
}
