#pragma once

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

} // namespace tn::test
