// Event loop of the authenticator and of the client mode.
#include "auth/event_loop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "auth/frames.h"
#include "auth/machines.h"
#include "auth/network.h"
#include "auth/station.h"

namespace {

// Turns a 100 ms SIGALRM into bytes in a self-pipe and serves that pipe, the RADIUS sockets and
// the driver FIFO from one select loop. run_event_round waits, then handles each ready descriptor
// in turn, with TickHold running queued ticks in between. Messages go to the RADIUS, station or
// client code, and on the authenticator's side the stations are then stepped. The pipe and the two
// counters are shared by the functions here; start_tick must run before the loop, or no tick work
// is done.
int tick_pipe[2] = {-1, -1};

// Tick and group-rekey counters wrap to 0 before reaching 0xFFFFFFFF.
uint32_t tick_counter;
uint32_t rekey_counter;

void on_alarm(int)
{
    // The signal can land between a failed call and the code that reads its errno, which the write
    // could overwrite.
    int saved = errno;
    const char byte = 0;
    // A full pipe means ticks are already waiting: dropping this one loses nothing that matters
    // more than the loop falling behind.
    ssize_t ignored = write(tick_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

uint32_t advance(uint32_t &counter)
{
    // From 0xFFFFFFFE the next value is 0, so that is the highest the counter holds.
    counter = counter + 1 >= 0xffffffffu ? 0 : counter + 1;
    return counter;
}

// A divisor of 0 or less turns the job off and also avoids a division by zero. A divisor of 10
// gives one run a second at the 100 ms tick.
bool every(uint32_t count, int divisor) { return divisor > 0 && count % uint32_t(divisor) == 0; }

// Relies on a slot in use having a station, as the pointer is not tested.
template <class F>
void for_each_in_use(Dot1xDaemon &d, F f)
{
    for (StationSlot *slot : d.slots)
        if (slot && slot->in_use)
            f(*slot->station);
}

void authenticator_tick(Dot1xDaemon &d, uint32_t tick)
{
    GroupKeyState *g = d.group_key;
    if (g && g->restart_rekey_timer) {
        // Reset before the advance below, so this tick counts as 1 and a period of 600 comes due
        // on the 600th tick. If the group key is not established then, the rekey waits for the
        // next multiple.
        rekey_counter = 0;
        g->restart_rekey_timer = 0;
    }
    advance(rekey_counter);
    if (g && g->rekey_period_ticks && rekey_counter % g->rekey_period_ticks == 0 && group_key_established(d))
        group_rekey(d);

    for_each_in_use(d, [&](StationContext &s) { akm_timer(d, s); });

    if (every(tick, d.settings.eapol_start_divisor))
        for_each_in_use(d, [](StationContext &s) {
            if (!s.eapol_start_holdoff)
                return;
            // Success ends the holdoff at once. Otherwise a value of 3 reaches 0 after three of
            // these periods, while one above 3 stays until the station succeeds.
            if (s.authSuccess)
                s.eapol_start_holdoff = 0;
            else if (s.eapol_start_holdoff <= 3)
                s.eapol_start_holdoff--;
        });

    if (every(tick, d.settings.stats_divisor) && radius_active(d) && (d.settings.session_timeout_enforce || d.settings.interim_accounting))
        supervise_stations(d);

    if (every(tick, d.settings.dot1x_timer_divisor) && radius_active(d))
        for_each_in_use(d, [](StationContext &s) {
            int *timers[] = {&s.timers.aWhile, &s.timers.quietWhile, &s.timers.reAuthWhen, &s.timers.txWhen,
                             &s.timers.spare[0], &s.timers.spare[1], &s.timers.spare[2]};
            // Timers stop at 0 rather than going negative.
            for (int *t : timers)
                if (*t > 0)
                    --*t;
        });
}

// The client's retransmission period in ticks.
constexpr int client_retransmit_ticks = 10;

// False when the receive gave nothing (which ends the round).
bool handle_radius(Dot1xDaemon &d, int fd, lib1x_nal_intfdesc &endpoint, bool accounting)
{
    // The descriptor is passed apart from the endpoint because the authentication and accounting
    // sockets share one receive buffer. The message and spkt point into it and hold only until the
    // next receive.
    ssize_t n = recv(fd, endpoint.recv_buffer, frame_buffer_size, 0);
    if (n <= 0)
        return false;
    std::span<const uint8_t> message(endpoint.recv_buffer, size_t(n));
    endpoint.spkt.data = endpoint.recv_buffer;
    endpoint.spkt.length = size_t(n);
    int index = find_station_by_radius(d, message);
    // A message that matches no station is dropped, but the round goes on.
    if (index < 0)
        return true;
    // This index names the accounting station, which is not in d.slots, so it must be dealt with
    // before the slot access below. Its messages count only when they came in on the accounting
    // socket.
    if (index == accounting_station_index) {
        if (accounting)
            radius_receive(d, *d.acct_station, message);
        return true;
    }
    radius_receive(d, *d.slots[index], message);
    step_all_stations(d);
    return true;
}

// The work of every tick queued in the self-pipe.
void run_queued_ticks(Dot1xDaemon &d)
{
    if (tick_pipe[0] < 0)
        return;
    char drained[64];
    ssize_t n;
    // One byte stands for one tick, so three waiting bytes run the work three times. The pipe is
    // non-blocking, so the read fails once it is empty and ends the loop.
    while ((n = read(tick_pipe[0], drained, sizeof drained)) > 0)
        for (ssize_t i = 0; i < n; i++)
            tick_work(d);
}

// Holds SIGALRM back while a message is handled. Between two messages a held tick is let
// through and its work done: a tick's work always comes before the next message and never
// in the middle of one.
struct TickHold {
    sigset_t alarm, saved;
    TickHold()
    {
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigprocmask(SIG_BLOCK, &alarm, &saved);
    }
    ~TickHold() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
    void before_message(Dot1xDaemon &d)
    {
        // Restoring the mask delivers a pending SIGALRM before the call returns, so its byte is
        // already in the pipe when the ticks are run. Alarms that expire while blocked merge into
        // one, since the signal is not queued.
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        sigprocmask(SIG_BLOCK, &alarm, nullptr);
        run_queued_ticks(d);
    }
};

}  // namespace

void start_tick(Dot1xDaemon &)
{
    // The pipe is made once and before the timer starts, so the handler has a descriptor to write
    // to. Non-blocking mode keeps a full pipe from stalling the handler.
    if (tick_pipe[0] < 0 && pipe2(tick_pipe, O_CLOEXEC | O_NONBLOCK) < 0)
        return;
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    itimerval it{};
    it.it_interval.tv_usec = 100000;
    it.it_value.tv_usec = 100000;
    setitimer(ITIMER_REAL, &it, nullptr);
}

void tick_work(Dot1xDaemon &d)
{
    // The counter advances even while the daemon is inactive; only the work is skipped.
    uint32_t tick = advance(tick_counter);
    if (!daemon_active(d))
        return;
    if (d.settings.mode == mode_authenticator)
        authenticator_tick(d, tick);
    else if (d.settings.mode == mode_client_infra && tick % client_retransmit_ticks == 0)
        client_retransmit(d);
}

void step_all_stations(Dot1xDaemon &d)
{
    for_each_in_use(d, [&](StationContext &s) {
        if (radius_active(d))
            step_station(d, s);
        // Tested after the step, so an event the step raises is handled in the same pass.
        if (akm_event_pending(s))
            akm_run(d, s);
    });
}

void handle_fifo_message(Dot1xDaemon &d, std::span<const uint8_t> message)
{
    DriverEvent event;
    if (parse_fifo_message(message, event) != FifoParse::ok)
        return;
    Dot1xNetwork *net = d.network;
    if (event.id == event_eapol_frame || event.id == event_eapol_frame_alt) {
        lib1x_nal_intfdesc *wl = net ? net->wireless : nullptr;
        if (!wl)
            return;
        // The event's frame is a view into the FIFO message. It is copied so that spkt and the
        // view below refer to the wireless endpoint's own buffer; the parser has already limited
        // the size to frame_buffer_size.
        memcpy(wl->recv_buffer, event.frame.data(), event.frame.size());
        wl->spkt.data = wl->recv_buffer;
        wl->spkt.length = event.frame.size();
        std::span<const uint8_t> frame(wl->recv_buffer, event.frame.size());
        if (d.settings.mode == mode_client_infra) {
            client_eapol(d, frame);
            return;
        }
        int index = find_station_by_frame(d, frame);
        EapolFrame f;
        // The order matters: f.dst is set only once the frame has parsed. Frames not addressed to
        // the wireless MAC are dropped.
        if (index < 0 || !parse_eapol_frame(frame, f) || memcmp(f.dst, net->wireless_mac, 6) != 0)
            return;
        eapol_receive(d, *d.slots[index]->station, f);
        step_all_stations(d);
        return;
    }
    if (d.settings.mode == mode_client_infra) {
        client_event(d, event);
        return;
    }
    int index = find_or_add_station(d, event);
    if (index < 0)
        return;
    handle_station_event(d, *d.slots[index]->station, event);
    step_all_stations(d);
}

void run_event_round(Dot1xDaemon &d)
{
    Dot1xNetwork &net = *d.network;
    fd_set readable;
    FD_ZERO(&readable);
    int top = -1;
    auto watch = [&](int fd) {
        // Skips descriptors that are not open and those too large for an fd_set, where FD_SET
        // would write out of bounds.
        if (fd >= 0 && fd < FD_SETSIZE) {
            FD_SET(fd, &readable);
            top = fd > top ? fd : top;
        }
    };
    const bool radius = radius_active(d) && d.settings.mode == mode_authenticator;
    if (radius) {
        if (net.radius) {
            watch(net.radius->auth_fd);
            if (d.settings.accounting_enabled)
                watch(net.radius->acct_fd);
        }
        if (d.servers.secondary_configured && net.radius2)
            watch(net.radius2->auth_fd);
    }
    watch(net.fifo_read);
    watch(tick_pipe[0]);

    // A signal also ends select, SA_RESTART or not. The tick's byte then makes the pipe readable
    // in the next round.
    if (select(top + 1, &readable, nullptr, nullptr, nullptr) <= 0)
        return;

    // Every tick that fired before runs first, each to its end.
    TickHold hold;
    hold.before_message(d);

    // An early return loses nothing: descriptors that are still readable are reported again by the
    // next select, and the destructor of hold restores the signal mask.
    if (radius && net.radius && FD_ISSET(net.radius->auth_fd, &readable) &&
        !handle_radius(d, net.radius->auth_fd, *net.radius, false))
        return;
    hold.before_message(d);
    if (radius && d.servers.secondary_configured && net.radius2 && FD_ISSET(net.radius2->auth_fd, &readable) &&
        !handle_radius(d, net.radius2->auth_fd, *net.radius2, false))
        return;
    hold.before_message(d);

    if (net.fifo_read >= 0 && FD_ISSET(net.fifo_read, &readable)) {
        ssize_t n = read(net.fifo_read, net.fifo_buffer, sizeof net.fifo_buffer);
        if (n <= 0)
            return;
        handle_fifo_message(d, std::span<const uint8_t>(net.fifo_buffer, size_t(n)));
    }
    hold.before_message(d);

    if (radius && d.settings.accounting_enabled && net.radius && net.radius->acct_fd >= 0 &&
        FD_ISSET(net.radius->acct_fd, &readable))
        handle_radius(d, net.radius->acct_fd, *net.radius, true);
}

void run_event_loop(Dot1xDaemon &d)
{
    for (;;) {
        run_event_round(d);
        step_all_stations(d);
    }
}
