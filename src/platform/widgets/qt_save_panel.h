#pragma once

#include "platform/save_panel.h"

namespace tn {

// The save panel as a QFileDialog.
class QtSavePanel final : public SavePanel {
public:
    std::optional<QString> choose(const Options& options) override;
};

} // namespace tn
