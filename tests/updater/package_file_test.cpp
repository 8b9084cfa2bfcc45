/*
 * Exercises the updater's package helpers. They pick a local file name for a package from its
 * address, hash a file with MD5 in pieces and stop on request, compare digests, and judge whether
 * an offered address, checksum and size may be downloaded at all. Each test calls one free
 * function directly, with no network and no shared state.
 */
#include "updater/package_file.h"
#include "updater/package_offer.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <stop_token>
#include <thread>

using namespace tn;

TEST(PackageFileName, TakesOnlyASafeDebianPackageNameFromTheAddress)
{
    // Only the last path segment counts, percent-decoded and without query or fragment. It must
    // end in lowercase .deb and have a non-empty stem with no leading dot or dash. It may hold no
    // quote, slash, space, shell syntax or non-ASCII letter. Otherwise the fixed fallback name is
    // returned.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/x/App-2.0.deb?sig=1&Expires=9", "App-2.0.deb"},
        {"https://h/x/app_2.0_amd64.deb#frag", "app_2.0_amd64.deb"},
        {"https://h/x/App.DEB", "Orvik_Pallinor.deb"},        // letter case as written
        {"https://h/x/App.pkg", "Orvik_Pallinor.deb"},
        {"https://h/", "Orvik_Pallinor.deb"},
        {"https://h", "Orvik_Pallinor.deb"},
        {"https://h/.deb", "Orvik_Pallinor.deb"},
        {"https://h/x/a%22b.deb", "Orvik_Pallinor.deb"},       // a decoded quote
        {"https://h/x/a%2F..%2Fb.deb", "Orvik_Pallinor.deb"},  // an encoded separator
        {"https://h/x/a%20b.deb", "Orvik_Pallinor.deb"},
        {"https://h/x/$(id).deb", "Orvik_Pallinor.deb"},
        {"https://h/x/-rf.deb", "Orvik_Pallinor.deb"},         // would read as an option
        {"https://h/x/.hidden.deb", "Orvik_Pallinor.deb"},
        {"https://h/x/%E7%89%88%E6%9C%AC.deb", "Orvik_Pallinor.deb"},
        {"https://h/x/App%2D2.deb", "App-2.deb"},              // a decoded safe character is fine
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(packageFileName(QUrl(QString::fromUtf8(url))), QString::fromUtf8(expected)) << url;
    }
    // A 201-character stem is refused as well, so the name also has a length bound.
    EXPECT_EQ(packageFileName(QUrl(QStringLiteral("https://h/") + QString(201, QLatin1Char('a')) + QStringLiteral(".deb"))),
              "Orvik_Pallinor.deb");
}

TEST(FileMD5Hex, ReadsInPiecesAndMatchesTheDigestOfTheWholeFile)
{
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    EXPECT_EQ(fileMD5Hex(write("empty", {})).value(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(fileMD5Hex(write("abc", "abc")).value(), "900150983cd24fb0d6963f7d28e17f72");
    // Sizes at, just past and just under multiples of 1 MiB are each compared with the digest of
    // the whole buffer in memory. A lost or repeated piece would therefore show.
    for (qsizetype size : {qsizetype(1024 * 1024), qsizetype(1024 * 1024 + 1), qsizetype(3 * 1024 * 1024 - 7)}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) {
            // Mixes each index with its higher bits, so distant regions differ and a misplaced
            // piece changes the digest.
            bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
        }
        const QString expected = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        EXPECT_EQ(fileMD5Hex(write(QString::number(size), bytes)).value(), expected) << size;
    }
    // A missing file gives an error rather than a digest, and its description names the path.
    const auto missing = fileMD5Hex(dir.filePath("missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().description.contains(dir.filePath("missing")));
}

// The application quits while a package is checked: the digest of a file that would take long (16 GiB,
// taking no room on the disk) ends at its next piece with an error.
TEST(FileMD5Hex, AStopEndsItAtItsNextPiece)
{
    QTemporaryDir dir;
    QFile huge(dir.filePath(QStringLiteral("huge.deb")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(16LL << 30));
    huge.close();
    std::stop_source stop;
    std::optional<Result<QString>> digest;
    QElapsedTimer timer;
    timer.start();
    std::thread checker([&] { digest = fileMD5Hex(huge.fileName(), stop.get_token()); });
    // The 50 ms head start lets hashing begin, so the stop request arrives while pieces are being
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
    checker.join();
    // Ten seconds is far less than hashing 16 GiB would take, so passing shows the token was
    // honoured. The stopped result must be an error, not a digest of part of the file.
    EXPECT_LT(timer.elapsed(), 10000);
    ASSERT_TRUE(digest);
    EXPECT_FALSE(digest->ok());
}

TEST(MD5Matches, IgnoresLetterCaseOnly)
{
    const QString actual = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(md5Matches(QStringLiteral("900150983CD24FB0D6963F7D28E17F72"), actual));
    // The comparison is case-insensitive but not trimmed: one trailing space is enough to fail it.
    EXPECT_FALSE(md5Matches(actual + QLatin1Char(' '), actual));
    EXPECT_FALSE(md5Matches(QStringLiteral("900150983cd24fb0d6963f7d28e17f73"), actual));
}

TEST(PackageOffer, OnlyAnOfferThatCanBeDownloadedSafelyIsAccepted)
{
    const QString md5 = QStringLiteral("0123456789abcdefABCDEF0123456789");
    const qint64 limit = 1000;
    struct Case {
        const char* name;
        const char* url;
        QString md5;
        qint64 size;
        std::optional<UpdateFailure> refusal;
        const char* logStart;
    };
    // Plain http is accepted only for a loopback host; any other address needs https. A size of 0
    // means unknown and passes. The limit is inclusive, so 1000 passes at a limit of 1000 and 1001
    // fails. The checksum must be exactly 32 hex digits in either case.
    const Case cases[] = {
        {"sound", "https://h/a.deb", md5, 1000, std::nullopt, ""},
        {"size unknown", "https://h/a.deb", md5, 0, std::nullopt, ""},
        {"loopback http", "http://127.0.0.1:8/a.deb", md5, 10, std::nullopt, ""},
        {"no address", "", md5, 10, UpdateFailure::PackageRefused, "服务端未返回可用的安装包地址"},
        {"relative", "a.deb", md5, 10, UpdateFailure::PackageRefused, "服务端未返回可用的安装包地址"},
        {"plain http", "http://example.invalid/a.deb", md5, 10, UpdateFailure::PackageRefused, "安装包地址不可用"},
        {"file", "file:///etc/passwd", md5, 10, UpdateFailure::PackageRefused, "安装包地址不可用"},
        {"no checksum", "https://h/a.deb", QString(), 10, UpdateFailure::PackageRefused, "服务端未返回 packageMd5"},
        {"short checksum", "https://h/a.deb", md5.left(31), 10, UpdateFailure::PackageRefused, "服务端返回的 packageMd5 不是 32 位"},
        {"not hex", "https://h/a.deb", QString(32, QLatin1Char('g')), 10, UpdateFailure::PackageRefused,
         "服务端返回的 packageMd5 不是 32 位"},
        {"above the limit", "https://h/a.deb", md5, 1001, UpdateFailure::PackageTooLarge, "安装包大小超过上限"},
    };
    for (const auto& c : cases) {
        const auto refusal = judgePackageOffer(QString::fromUtf8(c.url), c.md5, c.size, limit);
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << c.name;
        if (refusal) {
            EXPECT_EQ(refusal->failure, *c.refusal) << c.name;
            EXPECT_TRUE(refusal->logLine.startsWith(QString::fromUtf8(c.logStart))) << c.name << ": " << refusal->logLine.toStdString();
            EXPECT_TRUE(isOfferRefusal(refusal->failure)) << c.name; // nothing offers to try it again
        }
    }
}
