#include "capture/selection/accessibility_selection_reader.h"

#include "capture/log_categories.h"
#include "capture/selection/selection_rules.h"
#include "core/app_logger.h"
#include "core/scheduler.h"

#include <vector>

namespace tn {

namespace {

void log(const QString& message)
{
    logInfo(LogCategory::Selection, message);
}

} // namespace

std::optional<QString> textInCodePointRange(const QString& text, const AxTextRange& range)
{
    if (range.start < 0 || range.length <= 0) {
        return std::nullopt;
    }
    // Walk code points to find the UTF-16 offsets: a character outside the BMP is two units.
    qsizetype unit = 0;
    qint64 point = 0;
    qsizetype from = -1;
    while (unit < text.size() && point < range.start + range.length) {
        if (point == range.start) {
            from = unit;
        }
        const bool pair = text.at(unit).isHighSurrogate() && unit + 1 < text.size() && text.at(unit + 1).isLowSurrogate();
        unit += pair ? 2 : 1;
        ++point;
    }
    if (from < 0 || point < range.start + range.length) {
        return std::nullopt;
    }
    return text.mid(from, unit - from);
}

AccessibilitySelectionReader::AccessibilitySelectionReader(AxDesktop& desktop, const ActiveAppProvider& activeApp,
                                                           const Scheduler& clock, Config config)
    : desktop_(desktop)
    , activeApp_(activeApp)
    , clock_(clock)
    , config_(config)
{
}

bool AccessibilitySelectionReader::outOfTime()
{
    if (clock_.nowMs() < deadline_) {
        return false;
    }
    if (!budgetLogged_) {
        budgetLogged_ = true;
        logWarn(LogCategory::Selection, QStringLiteral("读取选中文本超出时间上限（%1ms），停止查找").arg(config_.budget.count()));
    }
    return true;
}

SelectedTextReader::Result AccessibilitySelectionReader::readNow()
{
    if (!desktop_.isEnabled()) {
        return Result::nothing();
    }
    deadline_ = clock_.nowMs() + config_.budget.count();
    budgetLogged_ = false;

    const std::optional<ActiveApp> app = activeApp_.activeApplication();
    if (app && isSelectionBlockedApp(app->identifier)) {
        log(QStringLiteral("前台应用在黑名单中，跳过 focused element 读取"));
    } else if (AxElementPtr focused = desktop_.focusedElement(app ? app->pid : 0); !focused) {
        log(QStringLiteral("无法获取 focused UI element"));
    } else if (focused->isSecret()) {
        log(QStringLiteral("focused element 是密码输入框，不读取"));
        return Result::refused();
    } else if (!isInSupportedTextContext(focused)) {
        log(QStringLiteral("focused element 不在支持的文本选择上下文中"));
    } else if (std::optional<QString> text = readTextFromElementOrAncestors(focused); text && !text->isEmpty()) {
        log(QStringLiteral("通过 focused element 读取到选中文本"));
        return Result::found(*text);
    }

    if (outOfTime()) {
        return Result::nothing();
    }
    log(QStringLiteral("focused element 未取到文本，尝试 AXWebArea 兜底"));
    if (std::optional<QString> text = readSelectionFromWebArea(app)) {
        return Result::found(*text);
    }
    return Result::nothing();
}

bool AccessibilitySelectionReader::isInSupportedTextContext(const AxElementPtr& element)
{
    QSet<QString> visited;
    for (AxElementPtr current = element; current && !outOfTime(); current = current->parent()) {
        const QString id = current->identity();
        if (visited.contains(id)) {
            return false;
        }
        visited.insert(id);
        if (current->role() != AxRole::Other) {
            return true;
        }
    }
    return false;
}

std::optional<QString> AccessibilitySelectionReader::readTextFromElementOrAncestors(const AxElementPtr& element)
{
    QSet<QString> visited;
    for (AxElementPtr current = element; current && !outOfTime(); current = current->parent()) {
        const QString id = current->identity();
        if (visited.contains(id)) {
            return std::nullopt;
        }
        visited.insert(id);
        if (std::optional<QString> text = readSelectedTextAttributes(*current)) {
            return text;
        }
    }
    return std::nullopt;
}

std::optional<QString> AccessibilitySelectionReader::readSelectedTextAttributes(const AxElement& element)
{
    if (element.isSecret()) {
        return std::nullopt;
    }
    if (std::optional<QString> text = element.selectedText(); text && !text->isEmpty()) {
        return text;
    }
    if (std::optional<QString> text = readStringForSelectedRanges(element)) {
        return text;
    }
    if (const std::optional<AxTextRange> range = element.selectedTextRange(); range && range->length > 0) {
        if (const std::optional<QString> value = element.value()) {
            if (std::optional<QString> text = textInCodePointRange(*value, *range)) {
                return text;
            }
        }
    }
    logDebug(LogCategory::Selection, QStringLiteral("AX 元素上未找到有效选中文本"));
    return std::nullopt;
}

std::optional<QString> AccessibilitySelectionReader::readStringForSelectedRanges(const AxElement& element)
{
    if (const std::vector<AxTextRange> ranges = element.selectedTextRanges(); !ranges.empty()) {
        if (std::optional<QString> text = element.stringForRange(ranges.front()); text && !text->isEmpty()) {
            return text;
        }
    }
    if (const std::optional<AxTextRange> range = element.selectedTextRange()) {
        if (std::optional<QString> text = element.stringForRange(*range); text && !text->isEmpty()) {
            return text;
        }
    }
    return std::nullopt;
}

void AccessibilitySelectionReader::enableEnhancedUserInterface(AxElement& application, qint64 pid)
{
    if (enhancedUIEnabledPIDs_.contains(pid)) {
        return;
    }
    enhancedUIEnabledPIDs_.insert(pid);
    application.setEnhancedUserInterface();
}

std::optional<QString> AccessibilitySelectionReader::readSelectionFromWebArea(const std::optional<ActiveApp>& app)
{
    if (!app || isSelectionBlockedApp(app->identifier) || !isEnhancedUIBrowser(app->identifier) || app->pid < 1) {
        return std::nullopt;
    }
    const QString& id = app->identifier;

    std::vector<AxElementPtr> roots;
    if (AxElementPtr application = desktop_.applicationElement(app->pid)) {
        enableEnhancedUserInterface(*application, app->pid);
        if (AxElementPtr focused = application->focusedWindow()) {
            roots.push_back(focused);
        }
        for (AxElementPtr& window : application->windows()) {
            roots.push_back(std::move(window));
        }
        if (roots.empty()) {
            roots.push_back(application);
        }
    }

    // The focused window is usually listed again among the windows: search each tree once.
    QSet<QString> searchedRoots;
    bool hitWebArea = false;
    for (const AxElementPtr& root : roots) {
        if (!root || searchedRoots.contains(root->identity())) {
            continue;
        }
        searchedRoots.insert(root->identity());
        QSet<QString> visited;
        int count = 0;
        const AxElementPtr webArea = findWebArea(root, 0, count, visited);
        if (outOfTime()) {
            return std::nullopt;
        }
        if (!webArea) {
            continue;
        }
        if (std::optional<QString> text = readSelectedTextAttributes(*webArea); text && !text->isEmpty()) {
            log(QStringLiteral("AXWebArea 命中(%1)，标准 AX 属性读取成功：%2").arg(id, selectionLogPreview(*text)));
            return text;
        }
        if (std::optional<QString> text = webArea->selectedTextMarkerRangeString(); text && !text->isEmpty()) {
            log(QStringLiteral("AXWebArea 命中(%1)，TextMarker 兜底读取成功：%2").arg(id, selectionLogPreview(*text)));
            return text;
        }
        hitWebArea = true;
    }

    if (hitWebArea) {
        log(QStringLiteral("AXWebArea 已命中(%1)，但选区文本为空（标准 AX 与 TextMarker 均未取到）").arg(id));
    } else {
        log(QStringLiteral("未在 %1 的 window 树中找到 AXWebArea（深度上限%2/节点上限%3）")
                .arg(id)
                .arg(config_.maxWebAreaDepth)
                .arg(config_.maxWebAreaElements));
    }
    return std::nullopt;
}

AxElementPtr AccessibilitySelectionReader::findWebArea(const AxElementPtr& element, int depth, int& count,
                                                       QSet<QString>& visited)
{
    if (!element || depth > config_.maxWebAreaDepth || count >= config_.maxWebAreaElements || outOfTime()) {
        return nullptr;
    }
    const QString id = element->identity();
    if (visited.contains(id)) {
        return nullptr;
    }
    visited.insert(id);
    ++count;
    if (element->role() == AxRole::WebArea) {
        return element;
    }
    for (const AxElementPtr& child : element->children()) {
        if (AxElementPtr found = findWebArea(child, depth + 1, count, visited)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace tn
