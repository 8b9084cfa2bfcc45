// The capture and sync modes: their stored raw values.
#include "capture/capture_modes.h"
#include "core/settings_keys.h"
#include "core/settings_store.h"

#include <gtest/gtest.h>

using namespace tn;

TEST(CaptureModes, StoreTheirRawValues)
{
    // Installs an in-memory store as the shared one, so persisting a mode writes where the check
    // below reads.
    SettingsStore::installShared(SettingsStore::inMemory());
    const QString key = Settings::ScreenshotMode.key();
    for (auto [mode, raw] : std::vector<std::pair<ScreenshotMode, const char*>>{
             {ScreenshotMode::RuleBased, "rule"}, {ScreenshotMode::MlBased, "ml"}, {ScreenshotMode::ContentAware, "content_aware"}}) {
        // Each mode overwrites the same key, so each check sees only the value just persisted.
        persistScreenshotMode(mode);
        EXPECT_EQ(SettingsStore::shared().string(key), QString::fromLatin1(raw));
    }
    // The sync modes are checked through rawValue alone; nothing is persisted for them.
    EXPECT_EQ(rawValue(DocumentSyncMode::TextOnly), QStringLiteral("textOnly"));
    EXPECT_EQ(rawValue(DocumentSyncMode::FileOnly), QStringLiteral("fileOnly"));
}

TEST(CaptureModes, ComeBackOnlyFromTheirExactRawValues)
{
    for (const ScreenshotMode mode : allScreenshotModes()) {
        EXPECT_EQ(screenshotModeFromRaw(rawValue(mode)), mode);
    }
    for (const DocumentSyncMode mode : allDocumentSyncModes()) {
        EXPECT_EQ(documentSyncModeFromRaw(rawValue(mode)), mode);
    }
    // Case variants, a missing underscore, the empty string and a sync value with another case
    // must all give no mode, so matching is exact.
    for (const char* raw : {"Content_Aware", "contentAware", "", "RULE", "TextOnly"}) {
        EXPECT_FALSE(screenshotModeFromRaw(QString::fromLatin1(raw))) << raw;
        EXPECT_FALSE(documentSyncModeFromRaw(QString::fromLatin1(raw))) << raw;
    }
}
