// make-pdf-bomb BOMB.pdf [SMALL.pdf] [--mib N]: writes a one-page PDF whose FlateDecode content stream
// inflates to N MiB (2048 by default) of text operators, a file of a few megabytes, and, when named, a
// small one-page PDF ("Small document"). For trying the extractor's deadline by hand:
//
//     make-pdf-bomb bomb.pdf small.pdf && doc2md bomb.pdf small.pdf
#include "support/plain_pdf.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    qint64 mib = 2048;
    const qsizetype at = args.indexOf(QStringLiteral("--mib"));
    if (at >= 0 && at + 1 < args.size()) {
        mib = args[at + 1].toLongLong();
        args.remove(at, 2);
    }
    if (args.isEmpty() || args.size() > 2 || mib <= 0) {
        std::fprintf(stderr, "usage: make-pdf-bomb BOMB.pdf [SMALL.pdf] [--mib N]\n");
        return 2;
    }
    if (!tn::test::writePdfBomb(args[0], mib * 1024 * 1024)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[0]));
        return 1;
    }
    if (args.size() == 2 && !tn::test::writeTextPdf(args[1], {QStringLiteral("Small document")})) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
