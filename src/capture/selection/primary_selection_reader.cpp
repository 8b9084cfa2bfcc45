#include "capture/selection/primary_selection_reader.h"

#include "capture/log_categories.h"
#include "capture/selection/selection_rules.h"
#include "capture/text_limits.h"
#include "core/app_logger.h"
#include "platform/active_app_provider.h"
#include "platform/pasteboard.h"

#include <memory>
#include <utility>

namespace tn {

void PrimarySelectionReader::markSeen()
{
    seenCount_ = primary_.changeCount();
}

void PrimarySelectionReader::read(Done done)
{
    const int count = primary_.changeCount();
    const std::optional<int> seen = std::exchange(seenCount_, count);
    if (seen && *seen == count) {
        logInfo(LogCategory::Selection, QStringLiteral("PRIMARY 选区自上次读取后未变化，跳过读取"));
        done(Result::nothing());
        return;
    }
    if (const std::optional<ActiveApp> app = activeApp_.activeApplication(); app && isSelectionBlockedApp(app->identifier)) {
        logInfo(LogCategory::Selection, QStringLiteral("前台应用在黑名单中，跳过 PRIMARY 选区读取"));
        done(Result::nothing());
        return;
    }
    struct Read {
        QString text;
        bool cut = false;
    };
    auto read = std::make_shared<Read>();
    primary_.read(
        [read](PasteboardContent* content) {
            const QString format = QStringLiteral("text/plain");
            QByteArray bytes;
            if (!content || !content->formats().contains(format)) {
                return;
            }
            const PasteboardContent::Fetch fetched = content->fetch(format, kMaxReadTextBytes, bytes);
            if (fetched != PasteboardContent::Fetch::Failed) {
                read->text = QString::fromUtf8(bytes);
                read->cut = fetched == PasteboardContent::Fetch::TooLarge;
            }
        },
        [read, done = std::move(done)] {
            if (read->text.isEmpty()) {
                done(Result::nothing());
                return;
            }
            if (read->cut) {
                logInfo(LogCategory::Selection, QStringLiteral("PRIMARY 选区文本超过 %1 bytes，只读取了前 %1 bytes").arg(kMaxReadTextBytes));
            }
            logInfo(LogCategory::Selection, QStringLiteral("通过 PRIMARY 选区读取到选中文本"));
            done(Result::found(read->text));
        });
}

} // namespace tn
