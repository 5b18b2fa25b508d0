// The select loop, the 100 ms tick and the dispatch of FIFO messages and RADIUS responses.
#pragma once

#include <span>

#include "auth/daemon.h"

// Starts the tick: SIGALRM every 100 ms. Its handler only writes a byte to a self-pipe; the loop
// runs the tick's work, so it never interleaves with the handling of a message.
void start_tick(Dot1xDaemon &d);

// One round: wait in select, run the work of every tick that came, then handle what is ready.
void run_event_round(Dot1xDaemon &d);
// The round and the stepping of every station, forever.
[[noreturn]] void run_event_loop(Dot1xDaemon &d);

// Handles one FIFO message (one read).
void handle_fifo_message(Dot1xDaemon &d, std::span<const uint8_t> message);
// Steps every in-use station in index order.
void step_all_stations(Dot1xDaemon &d);
// The work of one tick.
void tick_work(Dot1xDaemon &d);
