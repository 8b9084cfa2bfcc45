/*
 * Turns a drop into a DropDecision: which URLs are local files, which of those are supported, and
 * whether to refuse, report busy or send. The panel decides in one call. The home page calls
 * refuseWindowDrop during the drag and, only when it returns none, processWindowDrop on the
 * dropped URLs. The checks run in a fixed order: signed in, phone reachable, files present,
 * supported, transfer idle.
 */
#include "ui/drop/drop_rules.h"

#include "core/localize.h"

namespace tn {

namespace {

using Outcome = DropDecision::Outcome;

DropDecision refusal(Outcome outcome, bool accepted, const char* message)
{
    DropDecision d;
    d.outcome = outcome;
    d.accepted = accepted;
    // A null message leaves message empty, and nothing is shown for it.
    if (message) {
        d.message = L(message);
    }
    return d;
}

struct Split {
    QList<QUrl> supported;
    QList<QUrl> unsupported;
};

// Each list keeps the dropped order, and isSupported is asked once per file.
Split split(const DropGate& gate, const QList<QUrl>& files)
{
    Split s;
    for (const QUrl& url : files) {
        (gate.isSupported(url) ? s.supported : s.unsupported).append(url);
    }
    return s;
}

QString unsupportedMessage()
{
    return L("仅支持 PDF/Word/PPT/图片格式");
}

} // namespace

std::optional<MiniPanelDisplayState> DropDecision::state() const
{
    switch (outcome) {
    case Outcome::unsupported: return MiniPanelDisplayState::unsupportedFormat;
    case Outcome::busy: return MiniPanelDisplayState::busy;
    case Outcome::send: return MiniPanelDisplayState::sending;
    // notSignedIn, phoneUnreachable and noFiles give no state, so the target keeps what it shows.
    default: return std::nullopt;
    }
}

QList<QUrl> localFilesOf(const QList<QUrl>& urls)
{
    QList<QUrl> files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            continue;
        }
        const QString host = url.host();
        const bool here = host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
        const QString path = url.path(QUrl::FullyDecoded);
        if (here && path.startsWith(QLatin1Char('/'))) {
            // Rebuilt from the decoded path, so percent escapes become plain characters and a
            // "localhost" host is dropped.
            files.append(QUrl::fromLocalFile(path));
        }
    }
    return files;
}

QString skippedMessage(int count)
{
    // Every "%d" in the localized text becomes the count, e.g. 3.
    return L("已跳过 %d 个不支持格式").replace(QLatin1String("%d"), QString::number(count));
}

DropDecision evaluatePanelDrop(const DropGate& gate, const QList<QUrl>& droppedUrls)
{
    if (!gate.isLoggedIn()) {
        // Unlike the window path, the panel accepts the drop for these refusals, though the
        // outcome still gives no state.
        return refusal(Outcome::notSignedIn, true, "请先登录");
    }
    if (!gate.isPhoneReachable()) {
        return refusal(Outcome::phoneUnreachable, true, "已断开与手机的通讯");
    }
    const QList<QUrl> files = localFilesOf(droppedUrls);
    if (files.isEmpty()) {
        // On the panel this is the only outcome not accepted, so the drag source sees the drop
        // rejected.
        return refusal(Outcome::noFiles, false, nullptr);
    }
    const Split s = split(gate, files);
    DropDecision d;
    d.accepted = true;
    if (s.supported.isEmpty()) {
        d.outcome = Outcome::unsupported;
        // Only the first unsupported file's name is logged.
        d.warnings << QStringLiteral("悬浮窗拖拽：文件类型不在白名单 ") + s.unsupported.first().fileName();
        d.message = unsupportedMessage();
        return d;
    }
    if (!s.unsupported.isEmpty()) {
        d.warnings << QStringLiteral("悬浮窗拖拽：跳过 %1 个不在白名单的文件").arg(s.unsupported.size());
    }
    // Asked only after some file was supported, so a busy transfer is reported only for drops that
    // could be sent.
    if (gate.isFileTransferActive()) {
        d.outcome = Outcome::busy;
        d.warnings << QStringLiteral("悬浮窗拖拽：上一份文件仍在传输中，拒绝新文件");
        return d;
    }
    d.outcome = Outcome::send;
    d.files = s.supported;
    d.skipped = static_cast<int>(s.unsupported.size());
    if (d.skipped > 0) {
        d.message = skippedMessage(d.skipped);
    }
    return d;
}

std::optional<DropDecision> refuseWindowDrop(const DropGate& gate, bool offersUrls)
{
    if (!gate.isLoggedIn()) {
        return refusal(Outcome::notSignedIn, false, "请先登录");
    }
    if (!gate.isPhoneReachable()) {
        return refusal(Outcome::phoneUnreachable, false, "已断开与手机的通讯");
    }
    if (!offersUrls) {
        return refusal(Outcome::noFiles, false, nullptr);
    }
    // None means the drop is taken; its files are judged later by processWindowDrop.
    return std::nullopt;
}

DropDecision processWindowDrop(const DropGate& gate, const QList<QUrl>& droppedUrls)
{
    // An empty or all-remote list has nothing supported and ends as unsupported, not noFiles,
    // since the drop was already taken.
    const QList<QUrl> files = localFilesOf(droppedUrls);
    const Split s = split(gate, files);
    DropDecision d;
    d.accepted = true;
    if (s.supported.isEmpty()) {
        d.outcome = Outcome::unsupported;
        d.warnings << QStringLiteral("主窗口拖拽：所有文件类型均不在白名单");
        d.message = unsupportedMessage();
        return d;
    }
    if (gate.isFileTransferActive()) {
        d.outcome = Outcome::busy;
        d.warnings << QStringLiteral("主窗口拖拽：上一份文件仍在传输中，拒绝新文件");
        return d;
    }
    d.outcome = Outcome::send;
    d.files = s.supported;
    d.skipped = static_cast<int>(s.unsupported.size());
    if (d.skipped > 0) {
        d.warnings << QStringLiteral("主窗口拖拽：跳过 %1 个不在白名单的文件").arg(d.skipped);
        d.message = skippedMessage(d.skipped);
    }
    return d;
}

} // namespace tn
