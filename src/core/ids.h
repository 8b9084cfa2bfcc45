#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <chrono>

namespace tn {

// An upper-case UUID without braces, e.g. "1B4E28BA-2FA1-11D2-883F-0016D3CCA427".
inline QString newUuidUpper()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Wall-clock milliseconds since the epoch (wire timestamps).
inline qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Monotonic milliseconds (heartbeats and time-outs).
inline qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace tn
