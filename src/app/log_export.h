#pragma once

#include "core/observable.h"
#include "platform/save_panel.h"

#include <QString>

#include <optional>

namespace tn {

class AppLogger;

// The user-facing log export: asks for a destination, exports, and reports the result in
// exportAlertMessage (observed by the main window). Cancelling does nothing at all.
void exportLogInteractively(AppLogger& logger, SavePanel& panel,
                            Observable<std::optional<QString>>& exportAlertMessage);

} // namespace tn
