/*
 * Runs the interactive log export. It fills the save-panel options and waits for the user's
 * choice. It then asks the logger to export, and records the outcome in the log and in the alert
 * message, with the destination on success or the error's description on failure.
 */
#include "app/log_export.h"

#include "core/app_logger.h"
#include "core/localize.h"
#include "core/log_categories.h"

namespace tn {

void exportLogInteractively(AppLogger& logger, SavePanel& panel,
                            Observable<std::optional<QString>>& exportAlertMessage)
{
    SavePanel::Options options;
    options.title = L("导出日志");
    options.message = L("选择导出路径");
    // The session ID makes each session's suggested name distinct: "tarnovelle-log-" + ID +
    // ".log".
    options.suggestedFileName = QStringLiteral("tarnovelle-log-") + logger.sessionID() + QStringLiteral(".log");
    options.nameFilters = {L("纯文本 (*.log *.txt)")};
    options.canCreateDirectories = true;

    const std::optional<QString> destination = panel.choose(options);
    // A cancelled panel (no value) and an empty path both return here, with no log line and no
    // alert.
    if (!destination || destination->isEmpty()) {
        return;
    }
    const Result<void> result = logger.exportLog(*destination);
    if (result) {
        logger.write(AppLogger::Info, LogCategory::Logger, QStringLiteral("日志已导出：") + *destination);
        exportAlertMessage.set(Lf("日志已导出到：%@", *destination));
    } else {
        logger.write(AppLogger::Error, LogCategory::Logger, QStringLiteral("日志导出失败：") + result.error().description);
        exportAlertMessage.set(Lf("日志导出失败：%@", result.error().description));
    }
}

} // namespace tn
