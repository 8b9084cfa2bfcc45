#pragma once

#include <QString>

#include <optional>

namespace tn {

class SettingsStore;

// The fixed rules of selection auto-copy: whose selections are read and which text is worth sending.

// File managers: selecting files there is not selecting text. Compared with the window class, ignoring case.
bool isSelectionBlockedApp(const QString& identifier);
// Browsers, whose page text is searched for in their window trees when the focused element gives none.
bool isEnhancedUIBrowser(const QString& identifier);

// The selection without the whitespace and line breaks around it; none when nothing meaningful is left.
std::optional<QString> normalizeSelectedText(const QString& text);
// Whether a character is neither whitespace nor a control or format character (a lone zero-width joiner
// is not meaningful).
bool containsMeaningfulText(const QString& text);
// What a log line says about a selected text: only its length, "(N字符)", in user-visible characters
// (grapheme clusters; "\r\n" is one). The text itself never reaches the log.
QString selectionLogPreview(const QString& text);
// The "AllowDisconnectedAutoCopy" setting when it holds a Boolean (or a number), else true.
bool isDisconnectedAutoCopyAllowed(const SettingsStore& settings);

} // namespace tn
