#pragma once

#include "ui/drop/drop_display_state.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tn {

// What the drop rules read of the running application. Every member is asked at most once per drop,
// and isFileTransferActive only when a drop would send something. The defaults take nothing.
struct DropGate {
    std::function<bool()> isLoggedIn = [] { return false; };
    std::function<bool()> isPhoneReachable = [] { return false; };
    std::function<bool()> isFileTransferActive = [] { return true; };
    std::function<bool(const QUrl&)> isSupported = [](const QUrl&) { return false; };
};

// The verdict on one drop: what to answer the drag source, what to post, what to show and log.
struct DropDecision {
    enum class Outcome { notSignedIn, phoneUnreachable, noFiles, unsupported, busy, send };

    Outcome outcome = Outcome::noFiles;
    bool accepted = false;   // the drop is taken (the drag source is told so)
    QList<QUrl> files;       // posted in this order (send only)
    int skipped = 0;         // unsupported files left out of a send
    QStringList warnings;    // WARN lines of the category "剪贴板", in order
    QString message;         // short text for the message HUD; empty when the state says it all

    // The state the target shows for this outcome; none for refusals.
    std::optional<MiniPanelDisplayState> state() const;
};

// The local files among dropped URLs, in order, as plain file URLs. Web links and files on other
// hosts are not files this machine can send.
QList<QUrl> localFilesOf(const QList<QUrl>& urls);

// The floating panel: every verdict but "no files" takes the drop.
DropDecision evaluatePanelDrop(const DropGate& gate, const QList<QUrl>& droppedUrls);

// The home page decides in two steps, like the drag: whether it takes the drop at all (a refusal, or
// none when taken) ...
std::optional<DropDecision> refuseWindowDrop(const DropGate& gate, bool offersUrls);
// ... and, once taken, what becomes of the dropped files.
DropDecision processWindowDrop(const DropGate& gate, const QList<QUrl>& droppedUrls);

// "已跳过 N 个不支持格式".
QString skippedMessage(int count);

} // namespace tn
