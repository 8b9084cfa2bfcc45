#pragma once

#include "core/durations.h"

#include <QtGlobal>

#include <functional>

namespace tn {

// Periods and limits of the LAN WebSocket server. Production values by default; tests shrink them.
struct LanServerConfig {
    Ms pingInterval{5000};      // period of the ping loop and of the idle watchdog
    Ms pongTimeout{15000};      // no pong for longer than this closes the client
    Ms idleTimeout{15000};      // no binary message or pong for longer than this closes the client
    Ms transferIdleWarn{60000}; // during a file transfer: warn instead of closing, above this
    Ms ackTimeout{30000};       // a file frame unacknowledged for longer than this ends the transfer
    Ms filePacing{5};           // delay before each file frame is written
    Ms handshakeTimeout{10000}; // an HTTP request head, and then the upgrade, must arrive within this
    int chunkSize = 524288;
    qint64 maxInboundFrameSize = 16384;
    // Large enough that a whole chunk envelope leaves as one frame.
    qint64 outgoingFrameSize = 2 * 1024 * 1024;

    // Any host of the LAN can reach the server while a user is signed in; these bound what one can
    // take. Connections that have not finished the upgrade, per address and in all (the oldest goes
    // to make room):
    int maxPendingPerAddress = 8;
    int maxPendingTotal = 64;
    // Replaced or refused clients finishing their close; each goes after closeGrace at the latest.
    int maxClosingClients = 16;
    Ms closeGrace{2000};
    // Bytes waiting to be sent to one client, above one file chunk: a client that does not read is dropped.
    qint64 maxQueuedBytesAboveChunk = 4 * 1024 * 1024;
    // Messages (an acknowledgement of the file frame in flight excepted) and pongs from one client.
    double messagesPerSecond = 20;
    double messageBurst = 100;
    // What the socket answers by itself (a pong for every ping), in bytes.
    double autoReplyBytesPerSecond = 1024;
    double autoReplyBurst = 16384;
    // A client dropped for going past a limit: its address is refused this long.
    Ms abuseCooldown{60000};
    // Out of file descriptors: accepting pauses this long instead of failing in a loop.
    Ms acceptPause{500};
    // Refused and dropped connections are logged as one summary line per period.
    Ms refusalSummaryInterval{10000};
    // Runs just before each chunk of a file is read, on the thread that reads it, with the chunk's
    // index; empty in the application (a test holds a read with it).
    std::function<void(qint64 chunkIndex)> chunkReadHook;
};

} // namespace tn
