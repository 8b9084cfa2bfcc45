#pragma once

#include "platform/alert_presenter.h"
#include "platform/save_panel.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace tn::test {

// A save panel that answers with a scripted path (or cancels) and records what it was shown.
class FakeSavePanel final : public SavePanel {
public:
    std::optional<QString> answer;
    std::vector<Options> shown;

    std::optional<QString> choose(const Options& options) override
    {
        shown.push_back(options);
        return answer;
    }
};

// An alert that answers with a scripted response and records what it was shown.
class FakeAlertPresenter final : public AlertPresenter {
public:
    struct Shown {
        QString message;
        QString informative;
        QStringList buttons;
    };
    int response = FirstButton;
    std::vector<Shown> shown;

    int run(const QString& message, const QString& informative, const QStringList& buttons) override
    {
        shown.push_back({message, informative, buttons});
        return response;
    }
};

} // namespace tn::test
