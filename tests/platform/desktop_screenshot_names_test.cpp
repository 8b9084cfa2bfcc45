// The desktop's names for screenshots in the user's language: from the environment's languages, the
// desktop's gettext catalogs (compiled here with msgfmt) and the built-in table.
#include "platform/linux/desktop_screenshot_names.h"
#include "platform/linux/gettext_catalog.h"
#include "support/qt_printers.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <map>

using namespace tn;

namespace {

// Compiles a catalog of msgid/msgstr pairs into <folder>/<language>/LC_MESSAGES/<domain>.mo.
bool writeCatalog(const QString& folder, const QString& language, const QString& domain,
                  const std::vector<std::pair<QString, QString>>& messages, const QStringList& msgfmtOptions = {})
{
    // Lays the files out as a system locale folder does, so the folder can serve as a search path
    // below.
    const QString dir = QStringLiteral("%1/%2/LC_MESSAGES").arg(folder, language);
    QDir().mkpath(dir);
    QFile po(dir + QStringLiteral("/%1.po").arg(domain));
    if (!po.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The header entry with the empty msgid declares UTF-8, so msgfmt takes the non-ASCII
    // translations below as UTF-8 text.
    po.write("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n");
    for (const auto& [id, str] : messages) {
        // Ids and translations are written verbatim between quotes, so they must contain no quote
        // or backslash.
        po.write(QStringLiteral("msgid \"%1\"\nmsgstr \"%2\"\n\n").arg(id, str).toUtf8());
    }
    po.close();
    // Extra options go before -o, so a caller can ask msgfmt for a big-endian catalog; a nonzero
    // exit fails the check and makes the helper return false.
    const auto result = test::runTool(QStringLiteral("msgfmt"), msgfmtOptions + QStringList{QStringLiteral("-o"),
                                      dir + QStringLiteral("/%1.mo").arg(domain), po.fileName()});
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    return result.exitCode == 0;
}

} // namespace

TEST(DesktopScreenshotNames, TakesTheLanguagesAsGettextDoes)
{
    struct Case {
        std::map<std::string, QString> environment;
        QStringList languages;
    };
    // Worked through: with LANG=de_DE.UTF-8 and LANGUAGE=fr:de::fr the list is fr, de, so empty
    // entries and repeats drop out; LC_ALL beats LANG, LC_MESSAGES beats a POSIX LANG, and C or
    // C.UTF-8 gives no language.
    const std::vector<Case> cases = {
        {{}, {}},
        {{{"LANG", "zh_CN.UTF-8"}}, {"zh_CN.UTF-8"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:de::fr"}}, {"fr", "de"}},
        {{{"LANG", "C"}, {"LANGUAGE", "de"}}, {}}, // LANGUAGE counts only in a localized session
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "es_ES.UTF-8"}}, {"es_ES.UTF-8"}},
        {{{"LANG", "POSIX"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, {"ja_JP.UTF-8"}},
    };
    for (const Case& c : cases) {
        // The environment comes through a lookup callback, so each case sets its own variables
        // without touching the process's; a name the case lacks gives a null string, read as
        // unset.
        const auto languages = messageLanguages([&](const char* name) {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? QString() : it->second;
        });
        EXPECT_EQ(languages, c.languages) << c.languages.join(QLatin1Char(',')).toStdString();
    }
    // Variants go from most to least specific with the codeset dropped: territory with and without
    // the modifier, then the bare language with and without it; a bare language gives just itself.
    EXPECT_EQ(languageVariants(QStringLiteral("zh_CN.UTF-8@x")),
              QStringList({QStringLiteral("zh_CN@x"), QStringLiteral("zh_CN"), QStringLiteral("zh@x"), QStringLiteral("zh")}));
    EXPECT_EQ(languageVariants(QStringLiteral("de")), QStringList{QStringLiteral("de")});
}

TEST(DesktopScreenshotNames, KnowsTheCommonLanguagesWithoutCatalogs)
{
    // The folder and a file name as the desktop saves them; no name where the desktop keeps the English one.
    struct Case {
        const char* language;
        const char* folder;
        const char* fileName;
    };
    for (const Case& c : {Case{"zh_CN.UTF-8", "截图", "截图 2026-12-14 10-30-00.png"},
                          Case{"zh_TW.UTF-8", "螢幕快照", "螢幕快照 2026-12-14 10-30-00.png"},
                          Case{"de_DE.UTF-8", "Bildschirmfotos", "Bildschirmfoto vom 2026-12-14 10-30-00.png"},
                          Case{"de_AT.UTF-8", "Bildschirmfotos", "Bildschirmfoto von 2020-01-01 10-30-00.png"},
                          Case{"es_ES.UTF-8", "Capturas de pantalla", "Captura desde 2026-12-14 10-30-00.png"},
                          Case{"fr_FR.UTF-8", "Captures d’écran", "Capture d’écran du 2026-12-14 10-30-00.png"},
                          Case{"ja_JP.UTF-8", "スクリーンショット", nullptr},
                          Case{"pt_BR.UTF-8", "Capturas de tela", "Captura de tela de 2026-12-14 10-30-00.png"},
                          Case{"ru_RU.UTF-8", "Снимки экрана", "Снимок экрана от 2026-12-14 10-30-00.png"}}) {
        const DesktopScreenshotNames names = desktopScreenshotNames({QString::fromUtf8(c.language)}, {});
        EXPECT_EQ(names.folders, QStringList({QString::fromUtf8(c.folder), QStringLiteral("Screenshots")})) << c.language;
        if (c.fileName) {
            // The file name is lower-cased before matching, so the prefixes must be lower case
            // too; any one of them may match.
            const QString name = QString::fromUtf8(c.fileName).toLower();
            EXPECT_TRUE(std::any_of(names.namePrefixes.begin(), names.namePrefixes.end(),
                                    [&](const QString& prefix) { return name.startsWith(prefix); }))
                << c.language << " " << names.namePrefixes.join(QLatin1Char('|')).toStdString();
        }
    }
    // No language, or one the table does not know: the untranslated folder only.
    for (const QStringList& languages : {QStringList{}, QStringList{QStringLiteral("eo")}}) {
        // With no language, or with eo, which only a catalog supplies below, the table adds no
        // prefix.
        const DesktopScreenshotNames names = desktopScreenshotNames(languages, {});
        EXPECT_EQ(names.folders, QStringList{QStringLiteral("Screenshots")});
        EXPECT_TRUE(names.namePrefixes.isEmpty());
    }
}

TEST(DesktopScreenshotNames, ReadsTheDesktopsOwnCatalogsFirst)
{
    QTemporaryDir locale;
    // A language the table does not know, in the shell's catalog (big-endian, as some builds write) and the
    // screenshot tool's.
    ASSERT_TRUE(writeCatalog(locale.path(), QStringLiteral("eo"), QStringLiteral("gnome-shell"),
                             {{QStringLiteral("Screenshots"), QStringLiteral("Ekrankopioj")},
                              {QStringLiteral("Screenshot From %s"), QStringLiteral("Ekrankopio de %s")},
                              {QStringLiteral("Screenshot from %s"), QString()}},
                             {QStringLiteral("--endianness=big")}));
    ASSERT_TRUE(writeCatalog(locale.path(), QStringLiteral("eo"), QStringLiteral("gnome-screenshot"),
                             {{QStringLiteral("Screenshot from %s - %d"), QStringLiteral("Bildo el %s - %d")}}));
    // A Chinese shell whose words differ from the table's: both count, the catalog's first. Its region's
    // catalog serves a variant of the language.
    ASSERT_TRUE(writeCatalog(locale.path(), QStringLiteral("zh_CN"), QStringLiteral("gnome-shell"),
                             {{QStringLiteral("Screenshots"), QStringLiteral("屏幕截图")},
                              {QStringLiteral("Screenshot from %s"), QStringLiteral("屏幕截图 %s")}}));
    // A catalog that starts with the time gives no beginning.
    ASSERT_TRUE(writeCatalog(locale.path(), QStringLiteral("ko"), QStringLiteral("gnome-shell"),
                             {{QStringLiteral("Screenshot from %s"), QStringLiteral("%s 스크린샷")}}));

    // The missing /nonexistent folder is skipped. Screenshot from %s has an empty translation and
    // adds nothing, while Screenshot From %s gives ekrankopio de, the text before %s lower-cased;
    // the screenshot tool's prefix follows the shell's.
    DesktopScreenshotNames names = desktopScreenshotNames({QStringLiteral("eo")}, {QStringLiteral("/nonexistent"), locale.path()});
    EXPECT_EQ(names.folders, QStringList({QStringLiteral("Ekrankopioj"), QStringLiteral("Screenshots")}));
    EXPECT_EQ(names.namePrefixes, QStringList({QStringLiteral("ekrankopio de "), QStringLiteral("bildo el ")}));

    // No zh_CN@x catalog exists, so the variant zh_CN finds the written one; its words come before
    // the table's 截图, and its prefix keeps the space before %s.
    names = desktopScreenshotNames({QStringLiteral("zh_CN.UTF-8@x")}, {locale.path()});
    EXPECT_EQ(names.folders, QStringList({QStringLiteral("屏幕截图"), QStringLiteral("截图"), QStringLiteral("Screenshots")}));
    EXPECT_EQ(names.namePrefixes, QStringList({QStringLiteral("屏幕截图 "), QStringLiteral("截图")}));

    // The ko catalog is found through the variant ko, but its translation starts with %s, so the
    // text before it is empty and is not used.
    names = desktopScreenshotNames({QStringLiteral("ko_KR.UTF-8")}, {locale.path()});
    EXPECT_EQ(names.namePrefixes, QStringList{QStringLiteral("스크린샷")}); // the table's only
}

TEST(GettextCatalog, RefusesWhatIsNotAWellFormedCatalog)
{
    QTemporaryDir locale;
    ASSERT_TRUE(writeCatalog(locale.path(), QStringLiteral("de"), QStringLiteral("gnome-shell"),
                             {{QStringLiteral("Screenshots"), QStringLiteral("Bildschirmfotos")}}));
    QFile file(locale.filePath(QStringLiteral("de/LC_MESSAGES/gnome-shell.mo")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    ASSERT_EQ(GettextCatalog::parse(good)->translate("Screenshots"), QStringLiteral("Bildschirmfotos"));
    // An id the catalog lacks gives nullopt, not an empty string.
    EXPECT_EQ(GettextCatalog::parse(good)->translate("Screenshot"), std::nullopt);

    // A string table pointing past the end, a message count past the end, a cut file, another format.
    QByteArray badOffset = good;
    // The standard .mo header holds the message count at byte 8, the originals table offset at 12
    // and the translations table offset at 16, read here as little-endian.
    qToLittleEndian<quint32>(0x7fffffff, badOffset.data() + 16);
    QByteArray badCount = good;
    qToLittleEndian<quint32>(0x10000000, badCount.data() + 8);
    QByteArray badString = good;
    const quint32 originals = qFromLittleEndian<quint32>(good.constData() + 12);
    // Each originals entry is a 4-byte length and a 4-byte offset, so entry two starts at
    // originals + 8 and its offset at + 4; the header's empty msgid sorts first, making entry two
    // Screenshots.
    qToLittleEndian<quint32>(0x7ffffff0, badString.data() + originals + 8 + 4); // the second message's offset
    // good.left(20) is shorter than the 28-byte header, and the last one starts with another
    // format's signature instead of the catalog's magic number.
    for (const QByteArray& data : {badOffset, badCount, good.left(20), QByteArray("\x89PNG\r\n\x1a\n0000000000000000000000")}) {
        const auto catalog = GettextCatalog::parse(data);
        // Either parsing refuses the data or the catalog it returns cannot find the message.
        EXPECT_TRUE(!catalog || !catalog->translate("Screenshots"));
    }
    const auto cut = GettextCatalog::parse(badString);
    // A bad string offset does not make parsing fail; the lookup of the message it belongs to
    // finds nothing.
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->translate("Screenshots"), std::nullopt);
    EXPECT_FALSE(GettextCatalog::load(locale.filePath(QStringLiteral("missing.mo"))));
}
