#pragma once

#include <QString>

namespace tn {

// The text's length in user-perceived characters (grapheme clusters), as log lines count text.
int characterCount(const QString& text);

} // namespace tn
