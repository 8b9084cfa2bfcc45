#include "capture/primary_selection_reader.h"

#include "capture/log_categories.h"
#include "core/app_logger.h"
#include "platform/pasteboard.h"

#include <utility>

namespace tn {

void PrimarySelectionReader::beginGesture()
{
    countAtGesture_ = primary_.changeCount();
}

SelectedTextReader::Result PrimarySelectionReader::read()
{
    // Without a recorded start (the press came before monitoring began) there is nothing to compare with.
    // A read also marks a start, so a later gesture whose press was not seen needs a new selection.
    const int count = primary_.changeCount();
    const std::optional<int> start = std::exchange(countAtGesture_, count);
    if (start && *start == count) {
        logInfo(LogCategory::Selection, QStringLiteral("PRIMARY 选区在手势开始后未变化，跳过读取"));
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
