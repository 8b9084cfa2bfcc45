#pragma once

#include <QList>
#include <QString>

namespace tn {

// Text as a sequence of runs with their effective bold and italic; adjacent text of the same
// formatting forms one run. Paragraph ends are line feeds.
struct AttributedRun {
    QString text;
    bool bold = false;
    bool italic = false;

    bool operator==(const AttributedRun& other) const
    {
        return text == other.text && bold == other.bold && italic == other.italic;
    }
};

using AttributedText = QList<AttributedRun>;

} // namespace tn
