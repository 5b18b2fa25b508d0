// Accounting: Accounting-On at start-up, Start, Interim-Update and Stop for every station's
// session, their retransmission, and the once-a-second supervision of Session-Timeout,
// Idle-Timeout and interim updates.
#include <cstring>
#include <sys/socket.h>

#include "auth/bytes.h"
#include "auth/driver.h"
#include "auth/machines.h"
#include "auth/machines/dot1x.h"
#include "auth/machines/radius_message.h"
#include "auth/network.h"

namespace {

using radius::mac_plain;

// The encoder's return value is the attribute's length, so only the bytes it reports are sent.
void add_session_id(radius::Builder &b, uint32_t id)
{
    uint8_t bytes[6];
    b.add(radius::acct_session_id, bytes, radius::encode_session_id(id, bytes));
}

// What the station sent (rx) is reported as input, what it received (tx) as output. The values are
// as old as the last read_driver_counters: accounting() refreshes them for an interim update but
// not for a stop, so whoever stops a session reads them first.
void add_counters(radius::Builder &b, const AcctSession &a)
{
    b.add_u32(radius::acct_input_octets, a.rx_bytes);
    b.add_u32(radius::acct_output_octets, a.tx_bytes);
    b.add_u32(radius::acct_input_packets, a.rx_packets);
    b.add_u32(radius::acct_output_packets, a.tx_packets);
    b.add_u32(radius::acct_session_time, a.session_time);
}

// First transmission and repeats both send the bytes stored in the session, so a repeat keeps its
// identifier and authenticator. The result of send is dropped; the countdown repeats the message
// either way.
void send_accounting_message(Dot1xDaemon &d, AcctSession &a)
{
    const lib1x_nal_intfdesc *server = d.network->radius;
    if (server && server->acct_fd >= 0)
        [[maybe_unused]] ssize_t n = send(server->acct_fd, a.message, a.message_length, 0);
}

}  // namespace

// When the driver call fails or reports invalid counters, the session keeps its previous values.
void read_driver_counters(Dot1xDaemon &d, StationContext &s)
{
    TrafficCounters c{};
    if (driver_traffic_counters(*d.network, s.mac, c) == 0 && c.valid) {
        s.acct.tx_packets = c.tx_packets;
        s.acct.rx_packets = c.rx_packets;
        s.acct.tx_bytes = c.tx_bytes;
        s.acct.rx_bytes = c.rx_bytes;
    }
}

// A session begins as stopped, so the first acct_start passes its check in accounting() and a stop
// or interim update before it is ignored.
void init_acct_session(const Dot1xDaemon &d, AcctSession &a)
{
    a = {};
    a.stopped = 1;
    a.retransmit_interval = d.settings.accountRsAWhile;
    a.retransmit_limit = d.settings.accountRsMaxReq;
}

// Reasons not listed fall to the default by range: 5 lies within 1 to 31 and gives 3, while 0 or
// 40 gives 1.
int terminate_cause(int reason)
{
    switch (reason) {
    case 10: case 11: case 12: case 16: case 24: case 25: case 26: case 27: case 28: case 29: case 30:
        return 1;  // User Request
    case 2: case 3: case 6: case 7:
        return 2;  // Lost Carrier
    case 4:
        return 4;  // Idle Timeout
    case 31:
        return 5;  // Session Timeout
    default:
        return reason >= 1 && reason <= 31 ? 3 : 1;  // Lost Service
    }
}

// The session has one message buffer, so a new message replaces one still awaiting its response: a
// stop sent while the start is unanswered ends the repeats of the start. The cause is used for
// acct_stop alone.
void accounting(Dot1xDaemon &d, StationContext &s, AccountingKind kind, int cause)
{
    AcctSession &a = s.acct;
    if (!d.network || !d.network->radius)
        return;
    switch (kind) {
    case acct_start:
        // A start during a running session is ignored, which keeps its id and elapsed time.
        if (!a.stopped)
            return;
        a.stopped = 0;
        a.session_id = d.acct_session_counter++;
        a.session_time = 0;
        break;
    case acct_stop:
        // One stop goes out per session; later ones, such as after an idle timeout already stopped
        // it, end here.
        if (a.stopped)
            return;
        a.stopped = 1;
        break;
    case acct_interim:
        if (a.stopped)
            return;
        read_driver_counters(d, s);
        break;
    case acct_on:
        break;
    }

    Dot1xNetwork &net = *d.network;
    // The shared counter, but an identifier of the session's own: an Access-Request of the
    // station in flight keeps its own.
    net.radius_identifier = uint8_t(net.radius_identifier + 1);
    a.identifier = net.radius_identifier;
    // The authenticator field stays zero until signing, because the digest is computed over the
    // message with that field zeroed. The array also stands in as a valid pointer when there is no
    // secret.
    static constexpr uint8_t zero[radius::authenticator_size] = {};
    radius::Builder b(a.message, sizeof a.message);
    b.start(radius::accounting_request, net.radius_identifier, zero);
    const BackendData &data = s.pae->data;
    if (data.user_name_length)
        b.add(radius::user_name, data.user_name, data.user_name_length);
    if (kind == acct_on) {
        b.add_u32(radius::acct_status_type, radius::status_accounting_on);
        add_session_id(b, a.session_id);
        b.add(radius::nas_ip_address, &net.wired_addr, 4);
    } else {
        b.add_u32(radius::nas_port_type, radius::nas_port_type_wireless);
        add_session_id(b, a.session_id);
        if (kind == acct_start) {
            b.add_u32(radius::acct_status_type, radius::status_start);
            b.add_u32(radius::acct_authentic, radius::acct_authentic_radius);
        } else if (kind == acct_stop) {
            b.add_u32(radius::acct_status_type, radius::status_stop);
            add_counters(b, a);
            b.add_u32(radius::acct_terminate_cause, uint32_t(cause));
        } else {
            b.add_u32(radius::acct_status_type, radius::status_interim);
            add_counters(b, a);
        }
        b.add(radius::nas_ip_address, &net.wired_addr, 4);
        b.add_u32(radius::nas_port, 0);
        b.add_text(radius::nas_identifier, data.nas_identifier);
        b.add_u32(radius::acct_delay_time, 0);
        char text[13];
        mac_plain(net.wired_mac, text);
        b.add_text(radius::called_station_id, text);
        mac_plain(s.mac, text);
        b.add_text(radius::calling_station_id, text);
    }
    a.message_length = b.finish();
    // A zero length ends here, before signing and sending, but the session changes made in the
    // switch remain.
    if (!a.message_length)
        return;
    const SharedSecret &secret = d.servers.accounting.secret;
    // Signing covers the whole message, so it has to follow finish() and any added attribute.
    radius::sign_accounting_request(a.message, a.message_length, secret.bytes ? secret.bytes : zero,
                                    secret.bytes ? size_t(secret.length) : 0);
    send_accounting_message(d, a);
    a.awaiting_response = 1;
    a.retransmit_countdown = a.retransmit_interval;
    // Every new message has its own retransmissions.
    a.retransmit_count = 0;
}

void accounting_retransmit(Dot1xDaemon &d, StationContext &s)
{
    AcctSession &a = s.acct;
    if (!a.awaiting_response)
        return;
    // The message goes out when the countdown passes below zero: with an interval of 3 it runs 2,
    // 1, 0, -1, so the fourth call acts.
    if (--a.retransmit_countdown >= 0)
        return;
    a.retransmit_countdown = a.retransmit_interval;
    // With a limit of 2, two expiries resend and the third gives up; the session itself carries
    // on.
    if (a.retransmit_count < a.retransmit_limit) {
        a.retransmit_count++;
        send_accounting_message(d, a);
    } else {
        a.awaiting_response = 0;
    }
}

namespace {

// The driver's two packet counters of this MAC in the station table; false when it is missing.
bool table_counters(const uint8_t *table, const uint8_t mac[6], uint32_t out[2])
{
    for (size_t off = 0; off + station_table_entry_size <= station_table_size; off += station_table_entry_size) {
        const uint8_t *e = table + off;
        // Entries whose first two bytes are zero are skipped, even if the MAC matches.
        if (load_be16(e) && memcmp(e + 2, mac, 6) == 0) {
            out[0] = load_be32(e + 8);
            out[1] = load_be32(e + 12);
            return true;
        }
    }
    return false;
}

// One second of one station's session.
void supervise(Dot1xDaemon &d, StationContext &s, const uint8_t *table)
{
    // Runs before the check of s.akm, so a station without that record still gets its pending
    // message repeated.
    accounting_retransmit(d, s);
    akm_sm *k = s.akm;
    if (!k)
        return;
    if (d.settings.session_timeout_enforce && k->session_timeout_on && k->session_timeout) {
        if (++k->session_elapsed >= k->session_timeout) {
            // Cleared before the disconnect, so that the timeout is raised once.
            k->session_timeout_on = 0;
            raise_disconnect(d, s, reason_session_timeout);
            return;
        }
    }
    if (d.settings.accounting_enabled && d.settings.interim_accounting && k->interim_on && k->interim_interval) {
        if (uint32_t(++k->interim_counter) >= k->interim_interval) {
            k->interim_counter = 0;
            accounting(d, s, acct_interim, 0);
        }
    }
    // Counted after the interim update, which therefore reports the time without the current
    // second.
    s.acct.session_time++;
    // Without a table the idle countdown stands still, so a failed read disconnects nobody.
    if (table && k->idle_timeout_on && k->idle_timeout) {
        uint32_t now[2];
        // Any difference counts as traffic, including a counter that wrapped or restarted. A
        // station missing from the table counts as idle. With a timeout of 300, the 300th quiet
        // second in a row ends the session.
        if (table_counters(table, s.mac, now) && (now[0] != k->idle_packets[0] || now[1] != k->idle_packets[1])) {
            k->idle_packets[0] = now[0];
            k->idle_packets[1] = now[1];
            k->idle_countdown = k->idle_timeout;
        } else if (k->idle_countdown > 0 && --k->idle_countdown == 0) {
            k->idle_timeout_on = 0;
            if (d.settings.accounting_enabled) {
                // The counters are read first because a stop does not read them, and the stop
                // precedes the disconnect so that it carries the inactivity cause.
                read_driver_counters(d, s);
                accounting(d, s, acct_stop, terminate_cause(reason_inactivity));
            }
            raise_disconnect(d, s, reason_inactivity);
        }
    }
}

}  // namespace

// The driver's table is read once per pass and shared by all stations.
void supervise_stations(Dot1xDaemon &d)
{
    static uint8_t table[station_table_size];
    const uint8_t *read = nullptr;
    if (d.settings.idle_timeout_enforce && driver_read_station_table(d.network->ioctl_fd, d.network->driver_ifname, table) == 0)
        read = table;
    // The pseudo-station needs only its Accounting-On repeated, so it skips the timeouts in
    // supervise.
    if (d.settings.accounting_enabled && d.acct_station)
        accounting_retransmit(d, *d.acct_station->station);
    for (StationSlot *slot : d.slots)
        if (slot && slot->in_use)
            supervise(d, *slot->station, read);
}
