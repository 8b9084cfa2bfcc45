/*
 * Counts text by grapheme clusters for log labels that stand in for text that must not appear.
 */
#include "core/text_metrics.h"

#include <QTextBoundaryFinder>

namespace tn {

int characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The first boundary is 0, so each later boundary closes one cluster. Empty text yields -1 at
    // once and counts 0.
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

QString characterCountLabel(const QString& text)
{
    return QStringLiteral("（%1 字符）").arg(characterCount(text));
}

} // namespace tn
