#pragma once

#include <QString>

#include <memory>

namespace tn {

// Shows a file, selected, in the desktop's file manager.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // localPath is an absolute path that exists. Never runs a shell command.
    virtual void reveal(const QString& localPath) = 0;

    // The implementation for this platform.
    static std::shared_ptr<FileRevealer> createDefault();
};

} // namespace tn
