// doc2md FILE...: prints the Markdown that the document extractor makes of each file, or the error's
// text on standard error, one file after the other. The extractor reads them in its worker
// (tarnovelle-extract, beside this program) under the same limits and time-out as in the application.
// Exits non-zero when any file failed.
#include "documents/document_text_extractor.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The application log goes to standard output; keep the Markdown apart from it by moving the log to
    // standard error, and keep the log file out of the user's own folders.
    const int markdownFd = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    FILE* markdown = ::fdopen(markdownFd, "w");
    QTemporaryDir scratch;
    qputenv("XDG_DATA_HOME", scratch.path().toUtf8());

    QCoreApplication app(argc, argv);
    const QStringList files = app.arguments().mid(1);
    if (files.isEmpty() || markdown == nullptr) {
        std::fprintf(stderr, "usage: doc2md FILE...\n");
        return 2;
    }
    // Its own extractor, ended before the application and the log it writes into as its workers end.
    tn::DocumentTextExtractor extractor;
    int status = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const tn::Result<QString> result = extractor.extractMarkdownAndWait(files[i]);
        if (!result.ok()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(files[i]), result.error().description.toUtf8().constData());
            status = 1;
            continue;
        }
        const QByteArray text = result.value().toUtf8();
        if (files.size() > 1) {
            std::fprintf(markdown, "%s==> %s <==\n", i > 0 ? "\n" : "", qPrintable(files[i]));
        }
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), markdown);
        std::fputc('\n', markdown);
        std::fflush(markdown);
    }
    return status;
}
