#pragma once

#include "core/opened_file.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace tn::test {

// Writes the bytes to the path, replacing what is there; a file that cannot be written fails the test.
inline void writeFile(const QString& path, const QByteArray& content = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size()) << path.toStdString();
}

// Writes the bytes to a file of that name in the folder and returns its path.
inline QString makeFile(const QString& folder, const QString& name, const QByteArray& content)
{
    const QString path = QDir(folder).filePath(name);
    writeFile(path, content);
    return path;
}

// The file opened as the content router opens a file the user named; none (and a failed test) when it
// cannot be.
inline FileHandle openedFile(const QString& path)
{
    auto opened = OpenedFile::open(path, OpenedFile::Links::Follow);
    EXPECT_TRUE(opened.ok()) << path.toStdString() << ": " << (opened.ok() ? "" : opened.error().description.toStdString());
    return opened.ok() ? opened.value() : FileHandle();
}

// How many descriptors of this process are open on files in the folder.
inline int openFilesIn(const QString& folder)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::System | QDir::NoDotAndDotDot | QDir::AllEntries)) {
        count += QFile::symLinkTarget(fds.filePath(name)).startsWith(folder + QLatin1Char('/')) ? 1 : 0;
    }
    return count;
}

// size bytes of a pattern that repeats at no power-of-two offset, so a chunk or part that lands in the
// wrong place shows in a comparison.
inline QByteArray patternedBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 31 + i / 4093) % 251);
    }
    return data;
}

} // namespace tn::test
