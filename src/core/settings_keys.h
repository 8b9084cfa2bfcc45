#pragma once

// Keys of the user-defaults store, exactly as the application has always written them.
namespace tn::SettingsKeys {

inline constexpr const char* AccessToken = "Tarnovelle.auth.accessToken"; // kept by SecretStore
inline constexpr const char* TicketID = "Tarnovelle.auth.ticketID";
inline constexpr const char* UserID = "Tarnovelle.auth.userID";
inline constexpr const char* UserIDSavedAt = "Tarnovelle.auth.userIDSavedAt";
inline constexpr const char* UserNickname = "Tarnovelle.auth.userNickname";
inline constexpr const char* UserAvatarURL = "Tarnovelle.auth.userAvatarURL";
inline constexpr const char* Region = "Tarnovelle.auth.region";
inline constexpr const char* PreferredPort = "Tarnovelle.preferredPort";
inline constexpr const char* IsScreenshotEnabled = "Tarnovelle.isScreenshotEnabled";
inline constexpr const char* DocumentSyncMode = "Tarnovelle.documentSyncMode";
inline constexpr const char* WorkStateSuppressionEnabled = "Tarnovelle.workStateSuppressionEnabled";
inline constexpr const char* ScreenshotMode = "Tarnovelle.screenshotMode";
inline constexpr const char* AllowDisconnectedAutoCopy = "AllowDisconnectedAutoCopy";
inline constexpr const char* UpdateResumeState = "Tarnovelle.update.resumeState";

} // namespace tn::SettingsKeys
