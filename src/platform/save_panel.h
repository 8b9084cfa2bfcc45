#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tn {

// A modal "save as" panel.
class SavePanel {
public:
    struct Options {
        QString title;
        QString message;
        QString suggestedFileName;
        QStringList nameFilters; // e.g. "文本 (*.log *.txt)"
        bool canCreateDirectories = true;
    };
    virtual ~SavePanel() = default;
    // The chosen path, or nothing when the user cancels.
    virtual std::optional<QString> choose(const Options& options) = 0;
};

} // namespace tn
