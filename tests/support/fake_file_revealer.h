#pragma once

#include "platform/file_revealer.h"

#include <QStringList>

namespace tn::test {

// Records the paths it was asked to reveal.
class FakeFileRevealer final : public FileRevealer {
public:
    QStringList revealed;
    void reveal(const QString& localPath) override { revealed << localPath; }
};

} // namespace tn::test
