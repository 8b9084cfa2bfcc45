#pragma once

#include <QString>

namespace tn {

// The changelog of an update as rich text for a label. The service's text is Markdown read with inline
// syntax only: **strong** / __strong__, *emphasis* / _emphasis_, `code`, ~~strikethrough~~,
// [text](address) and <address> links, backslash escapes. Block syntax ("# 标题", "- 项") stays as
// written, and line breaks and runs of blanks are kept (the label shows the text with
// "white-space: pre-wrap"). Everything the service sent is escaped: only the tags made here reach the
// label, and links only for http and https addresses (other link targets show their text unlinked).
// Markers without a partner stay literal, so every text renders.
QString changelogHtml(const QString& markdown);

} // namespace tn
