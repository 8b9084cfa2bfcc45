#include "capture/selection/selection_auto_copy_service.h"

#include "capture/log_categories.h"
#include "capture/selection/selected_text_reader.h"
#include "capture/selection/selection_rules.h"
#include "core/app_logger.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "platform/accessibility_trust.h"
#include "platform/active_app_provider.h"
#include "platform/global_input_monitor.h"

namespace tn {

namespace {

void log(const QString& message)
{
    logInfo(LogCategory::Selection, message);
}

} // namespace

SelectionAutoCopyService::SelectionAutoCopyService(Environment environment, SelectionAutoCopyConfig config)
    : env_(std::move(environment))
    , config_(config)
    , detector_(config.dragThreshold)
{
}

SelectionAutoCopyService::~SelectionAutoCopyService()
{
    if (env_.input.isRunning()) {
        env_.input.stop();
    }
}

void SelectionAutoCopyService::startSelectionMonitoring()
{
    if (started_) {
        return;
    }
    started_ = true;
    updateInput();
}

void SelectionAutoCopyService::stopSelectionMonitoring()
{
    cancelPendingRead();
    started_ = false;
    updateInput();
    detector_.reset();
}

void SelectionAutoCopyService::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (!enabled) {
        cancelPendingRead();
    }
    updateInput();
}

void SelectionAutoCopyService::updateInput()
{
    const bool wanted = started_ && enabled_;
    if (wanted && !env_.input.isRunning()) {
        detector_.reset();
        env_.reader.markSeen(); // what was selected while nobody watched is not sent at the next gesture
        env_.input.start({[this](const PointerEvent& event) { handlePointer(event); },
                          [this](const KeyPress& key) { handleKey(key); }});
    } else if (!wanted && env_.input.isRunning()) {
        env_.input.stop();
    }
}

void SelectionAutoCopyService::handlePointer(const PointerEvent& event)
{
    switch (detector_.handle(event)) {
    case SelectionGesture::Drag:
        log(QStringLiteral("检测到拖拽选中文本"));
        scheduleSelectionRead(QStringLiteral("拖拽"));
        break;
    case SelectionGesture::MultiClick:
        log(QStringLiteral("检测到左键多击选中（clickCount=%1）").arg(event.clickCount));
        scheduleSelectionRead(QStringLiteral("多击"));
        break;
    case SelectionGesture::None:
        break;
    }
}

void SelectionAutoCopyService::handleKey(const KeyPress& key)
{
    const bool selectAll = isSelectAllShortcut(key);
    // Most keys change nothing: no read to cancel, nothing to schedule. Skip the round trips for them.
    if (!selectAll && !readPending_) {
        return;
    }
    if (!enabled_ || !env_.isPhoneReachable() || !env_.trust.isTrusted() || isActiveAppBlocked()) {
        cancelPendingRead();
        return;
    }
    if (selectAll) {
        log(QStringLiteral("检测到 ⌘A 全选快捷键"));
        scheduleSelectionRead(QStringLiteral("⌘A"));
    }
}

bool SelectionAutoCopyService::isActiveAppBlocked(QString* identifier) const
{
    const std::optional<ActiveApp> app = env_.activeApp.activeApplication();
    if (!app || !isSelectionBlockedApp(app->identifier)) {
        return false;
    }
    if (identifier) {
        *identifier = app->identifier;
    }
    return true;
}

void SelectionAutoCopyService::scheduleSelectionRead(const QString& trigger)
{
    const QString tag = QStringLiteral(" [") + trigger + QLatin1Char(']');
    QString blocked;
    if (!enabled_ || !env_.isPhoneReachable()) {
        log(QStringLiteral("自动复制未启用，跳过选中读取") + tag);
    } else if (!env_.trust.isTrusted()) {
        log(QStringLiteral("未授权 Accessibility，跳过选中读取") + tag);
    } else if (isActiveAppBlocked(&blocked)) {
        log(QStringLiteral("前台应用 %1 在黑名单中，跳过选中读取").arg(blocked) + tag);
    } else {
        pendingRead_ = env_.scheduler.schedule(config_.readDelay, [this, trigger] { runScheduledSelectionRead(trigger); });
        readPending_ = true;
        return;
    }
    cancelPendingRead();
}

void SelectionAutoCopyService::runScheduledSelectionRead(const QString& trigger)
{
    readPending_ = false;
    log(QStringLiteral("延迟 %1s 后开始读取选中文本 [%2]").arg(config_.readDelay.count() / 1000.0).arg(trigger));
    publishSelection();
}

void SelectionAutoCopyService::cancelPendingRead()
{
    pendingRead_.reset();
    readPending_ = false;
    ++readGeneration_; // a read under way is not published either
}

void SelectionAutoCopyService::publishSelection()
{
    if (!enabled_ || !env_.isPhoneReachable()) {
        log(QStringLiteral("自动复制未启用，跳过写入剪贴板"));
        cancelPendingRead();
        return;
    }
    if (!env_.trust.isTrusted()) {
        log(QStringLiteral("AX 未授权，跳过写入剪贴板"));
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    env_.reader.read([this, alive, generation = readGeneration_](SelectedTextReader::Result read) {
        if (alive.lock() && generation == readGeneration_) {
            publishRead(read);
        }
    });
}

void SelectionAutoCopyService::publishRead(const SelectedTextReader::Result& read)
{
    if (read.outcome != SelectedTextReader::Result::Outcome::Text) {
        log(QStringLiteral("未读取到任何选中文本"));
        return;
    }
    const std::optional<QString> text = normalizeSelectedText(read.text);
    if (!text) {
        log(QStringLiteral("选中文本归一化后为空，跳过"));
        return;
    }
    if (*text == lastCopiedSelection_) {
        log(QStringLiteral("选中文本与上次相同，跳过重复上报"));
        return;
    }
    lastCopiedSelection_ = *text;
    NotificationCenter::defaultCenter().post(QString::fromLatin1(Notifications::DidReceiveText), nullptr,
                                             {{QString::fromLatin1(Notifications::KeyText), *text}});
    log(QStringLiteral("检测到文本选中，已写入 OutboundContentStore：%1，连接状态=%2，断线自动复制=%3")
            .arg(selectionLogPreview(*text),
                 env_.isClientConnected && env_.isClientConnected() ? QStringLiteral("已连接") : QStringLiteral("未连接"),
                 isDisconnectedAutoCopyAllowed(env_.settings) ? QStringLiteral("开启") : QStringLiteral("关闭")));
}

} // namespace tn
