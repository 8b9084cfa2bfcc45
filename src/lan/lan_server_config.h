#pragma once

#include "core/durations.h"

namespace tn {

// Periods and limits of the LAN WebSocket server. Production values by default; tests shrink them.
struct LanServerConfig {
    Ms pingInterval{5000};      // period of the ping loop and of the idle watchdog
    Ms pongTimeout{15000};      // no pong for longer than this closes the client
    Ms idleTimeout{15000};      // no binary message or pong for longer than this closes the client
    Ms transferIdleWarn{60000}; // during a file transfer: warn instead of closing, above this
    Ms ackTimeout{30000};       // a file frame unacknowledged for longer than this ends the transfer
    Ms filePacing{5};           // delay before each file frame is written
    Ms handshakeTimeout{10000}; // an HTTP request head must arrive within this
    int chunkSize = 524288;
    qint64 maxInboundFrameSize = 16384;
    // Large enough that a whole chunk envelope leaves as one frame.
    qint64 outgoingFrameSize = 2 * 1024 * 1024;
};

} // namespace tn
