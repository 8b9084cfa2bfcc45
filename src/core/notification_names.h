#pragma once

// Names of the in-process notifications posted on NotificationCenter::defaultCenter().
namespace tn::Notifications {

inline constexpr const char* DidReceiveText = "didReceiveText";
inline constexpr const char* DidReceiveFileURL = "didReceiveFileURL";
inline constexpr const char* DidReceiveImage = "didReceiveImage";
inline constexpr const char* FileUploadSucceeded = "fileUploadSucceeded";
inline constexpr const char* FileUploadFailed = "fileUploadFailed";
inline constexpr const char* FileUploadRejectedDueToBusy = "fileUploadRejectedDueToBusy";
inline constexpr const char* TextSendRejectedDueToBusy = "textSendRejectedDueToBusy";
inline constexpr const char* NetworkMonitorDidChange = "NetworkMonitor.didChange";
// Posted by the entry point when the application is about to quit.
inline constexpr const char* ApplicationWillTerminate = "applicationWillTerminate";

// User-info keys.
inline constexpr const char* KeyText = "text";
inline constexpr const char* KeyFileURL = "fileURL";
inline constexpr const char* KeyIsScreenshot = "isScreenshot";
inline constexpr const char* KeyImageData = "imageData";
// Where a screenshot of "didReceiveFileURL" comes from: "clipboard" (a copied picture) or "folder" (the
// desktop's screenshot folder). Optional; the router compares the two for the same picture.
inline constexpr const char* KeyScreenshotSource = "screenshotSource";
inline constexpr const char* ScreenshotFromClipboard = "clipboard";
inline constexpr const char* ScreenshotFromFolder = "folder";
// The file of "didReceiveFileURL" already opened and checked (a FileHandle): the router sends it from this
// descriptor and never opens the URL's path again. Optional.
inline constexpr const char* KeyOpenedFile = "openedFile";

} // namespace tn::Notifications
