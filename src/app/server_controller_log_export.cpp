/*
 * ServerController's log export: with no panel given through setSavePanel it does nothing,
 * otherwise it runs the shared interactive export with the application logger.
 */
#include "app/log_export.h"
#include "app/server_controller.h"
#include "core/app_logger.h"

namespace tn {

void ServerController::exportLog()
{
    if (!savePanel_) {
        return;
    }
    exportLogInteractively(AppLogger::shared(), *savePanel_, exportAlertMessage);
}

} // namespace tn
