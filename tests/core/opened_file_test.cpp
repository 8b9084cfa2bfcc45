// The open of a file that is sent: a name that another program swaps for something else between the
// look at it and the open is refused, never read.
#include "core/opened_file.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tn;

// While the open runs over and over, another thread keeps exchanging the name with a FIFO (a name the
// user gave, links followed) or with a link to another file (a name the application found, links
// refused). Whatever the moment of the swap, an open either refuses the name or reads the regular file.
TEST(OpenedFile, ANameSwappedBetweenTheLookAndTheOpenIsRefusedOrReadAsTheFileItWas)
{
    QTemporaryDir dir;
    const QByteArray content = "the screenshot's own bytes";
    const QString secret = dir.filePath(QStringLiteral("secret"));
    test::writeFile(secret, "another file's bytes, which are never read through the name");
    struct Case {
        const char* name;
        OpenedFile::Links links;
        std::function<bool(const QByteArray& path)> make; // what the name is swapped with
    };
    const Case cases[] = {
        {"a FIFO", OpenedFile::Links::Follow, [](const QByteArray& path) { return ::mkfifo(path.constData(), 0600) == 0; }},
        {"a link", OpenedFile::Links::Refuse,
         [&](const QByteArray& path) { return ::symlink(QFile::encodeName(secret).constData(), path.constData()) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("Screenshot_1.png"));
        const QByteArray name = QFile::encodeName(path);
        const QByteArray other = QFile::encodeName(dir.filePath(QStringLiteral("other")));
        test::writeFile(path, content);
        ASSERT_TRUE(c.make(other)) << std::strerror(errno);
        if (::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE) != 0) {
            GTEST_SKIP() << "this file system cannot exchange two names: " << std::strerror(errno);
        }

        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop) {
                ::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE);
            }
        });
        int opens = 0;
        int refused = 0;
        for (int i = 0; i < 100000; ++i) {
            auto opened = OpenedFile::open(path, c.links);
            if (!opened.ok()) {
                ASSERT_EQ(opened.error().code, OpenedFile::NotRegular) << opened.error().description.toStdString();
                ++refused;
                continue;
            }
            ++opens;
            const FileHandle file = opened.value();
            ASSERT_EQ(file->size(), content.size());
            ASSERT_EQ(file->read(0, 1024).value(), content);
        }
        stop = true;
        swapper.join();
        EXPECT_GT(opens, 0);
        EXPECT_GT(refused, 0);

        struct stat st {};
        if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
            ::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE);
        }
        ::unlink(other.constData());
    }
}
