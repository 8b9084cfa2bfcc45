#pragma once

#include "platform/alert_presenter.h"

namespace tn {

// The alert as a QMessageBox.
class QtAlertPresenter final : public AlertPresenter {
public:
    int run(const QString& message, const QString& informative, const QStringList& buttons) override;
};

} // namespace tn
