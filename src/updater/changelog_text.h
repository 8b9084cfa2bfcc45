#pragma once

#include <QString>

namespace tn {

// The longest changelog shown: this many UTF-16 code units and lines at most; a longer one is cut there
// and ends in "…" (every line and every marked span is work for the label that shows it).
inline constexpr qsizetype ChangelogMaxCharacters = 20000;
inline constexpr int ChangelogMaxLines = 500;

// Markdown read with inline syntax only, as rich text for a label: **strong** / __strong__, *emphasis* /
// _emphasis_, `code`, ~~strikethrough~~, [text](address) and <address> links, backslash escapes. Block
// syntax ("# 标题", "- 项") stays as written, and line breaks and runs of blanks are kept (the label
// shows the text with "white-space: pre-wrap"). Everything in the text is escaped: only the tags made
// here reach the label, and links only for http and https addresses (other link targets show their
// text unlinked); link text holds no further links. Markers without a partner stay literal, so every
// text renders, and the tags always nest.
//
// One pass over the text, after one pass of indexing: at most 32 emphasis markers wait open at a time
// and at most 500 spans are marked (further markers stay literal), and the time grows linearly with the
// text, whatever it holds.
QString inlineMarkdownHtml(const QString& markdown);

// The changelog of an update for its card: the service's text up to ChangelogMaxCharacters and
// ChangelogMaxLines (followed by "…" when there was more), rendered by inlineMarkdownHtml.
QString changelogHtml(const QString& markdown);

} // namespace tn
