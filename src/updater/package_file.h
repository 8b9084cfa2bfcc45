#pragma once

#include "core/app_error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <stop_token>

namespace tn {

class SerialQueue;

// What the update check asks for and how the downloaded package is named.
namespace UpdaterConstants {
// The update check names this platform's package: a Debian package for Linux.
inline constexpr const char* Artifact = "Orvik_Pallinor.deb";
inline constexpr const char* Platform = "linux";
inline constexpr const char* PackageExtension = ".deb";
// The stored name whenever the download address does not end in a usable package name.
inline constexpr const char* FallbackPackageName = "Orvik_Pallinor.deb";
// Under Application Support.
inline constexpr const char* UpdatesFolder = "Updates";
} // namespace UpdaterConstants

// The file name under which a package downloaded from url is stored: the last path component of the
// address (query and fragment excluded) when it ends in ".deb" (letter case as written) and is a safe
// plain name — letters, digits, ".", "_" and "-" only, not starting with "." or "-"; otherwise
// "Orvik_Pallinor.deb". The name never comes from the service unchecked: it becomes a path that the
// privileged installer receives.
QString packageFileName(const QUrl& url);

// The file's MD5 as 32 lower-case hexadecimal digits, read in 1 MiB pieces (the file is never held
// whole); fails with the error of opening or reading the file, or when a stop is asked for through `stop`
// (looked at before each piece). Safe on any thread.
Result<QString> fileMD5Hex(const QString& path, const std::stop_token& stop = {});

// The expected and the computed checksum agree: equal when letter case is ignored, nothing else
// normalised (a trailing blank is a mismatch).
bool md5Matches(const QString& expected, const QString& actual);

// The updater's file work that may wait for the disk (writing a package, deleting one, which for a large
// package takes a noticeable time): one worker thread, so that the main thread never does it. It stops
// when the application quits.
SerialQueue& packageFileQueue();

// Deletes the files on that queue; `then`, when given, runs on the main thread once they are gone.
void removeFilesLater(const QStringList& paths, std::function<void()> then = {});

} // namespace tn
