#pragma once

#include <QString>
#include <QStringList>

namespace tn {

// A modal alert with up to three buttons.
class AlertPresenter {
public:
    // The response code of the first button; the second is FirstButton + 1, and so on.
    static constexpr int FirstButton = 1000;

    virtual ~AlertPresenter() = default;
    virtual int run(const QString& message, const QString& informative, const QStringList& buttons) = 0;
};

} // namespace tn
