#pragma once

#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>

namespace tn::test {

// A PDF with one page per text; an empty text gives a page with a drawing and no text.
inline void writePdf(const QString& path, const QStringList& pages)
{
    QPdfWriter writer(path);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(24);
    painter.setFont(font);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            writer.newPage();
        }
        if (pages[i].isEmpty()) {
            painter.drawRect(QRect(500, 500, 2000, 1000));
        } else {
            painter.drawText(QPointF(500, 1000), pages[i]);
        }
    }
}

} // namespace tn::test
