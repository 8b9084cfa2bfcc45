#pragma once

// Test fixture: the process's temporary folder points at a private folder for each test, so that the
// extraction folders an extraction leaves behind there can be counted; the documents go to another.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tn::test {

class PrivateTempTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(files_.isValid());
        ASSERT_TRUE(tmp_.isValid());
        hadTmp_ = qEnvironmentVariableIsSet("TMPDIR");
        previousTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp_.path().toUtf8());
    }
    void TearDown() override
    {
        if (hadTmp_) {
            qputenv("TMPDIR", previousTmp_);
        } else {
            qunsetenv("TMPDIR");
        }
    }

    // A document's path in the documents' folder.
    QString path(const QString& name) const { return files_.filePath(name); }
    // The "ooxml_extract_" folders in the temporary folder.
    QStringList leftoverFolders() const
    {
        return QDir(tmp_.path()).entryList({QStringLiteral("ooxml_extract_*")}, QDir::Dirs | QDir::Hidden);
    }

    QTemporaryDir files_;
    QTemporaryDir tmp_;

private:
    bool hadTmp_ = false;
    QByteArray previousTmp_;
};

} // namespace tn::test
