#include "capture/selection/primary_selection_reader.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"
#include "platform/pasteboard.h"

#include <utility>

namespace tn {

void PrimarySelectionReader::markSeen()
{
    seenCount_ = primary_.changeCount();
}

SelectedTextReader::Result PrimarySelectionReader::read()
{
    const int count = primary_.changeCount();
    const std::optional<int> seen = std::exchange(seenCount_, count);
    if (seen && *seen == count) {
        logInfo(LogCategory::Selection, QStringLiteral("PRIMARY 选区自上次读取后未变化，跳过读取"));
        return Result::nothing();
    }
    const std::optional<QString> text = primary_.string();
    if (!text || text->isEmpty()) {
        return Result::nothing();
    }
    logInfo(LogCategory::Selection, QStringLiteral("通过 PRIMARY 选区读取到选中文本"));
    return Result::found(*text);
}

} // namespace tn
