#pragma once

#include <QString>

namespace tn {

// The text's length in user-perceived characters (grapheme clusters), as log lines count text.
int characterCount(const QString& text);

// "（N 字符）": how a log line names a text it must not show.
QString characterCountLabel(const QString& text);

} // namespace tn
