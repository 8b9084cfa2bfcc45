// tarnovelle-extract: turns one document into Markdown for the application's document extractor, which
// starts it, feeds it the document's path and the limits on standard input, and reads the Markdown or
// the error on standard output. It is installed beside the application.
#include "documents/extraction_worker.h"

int main()
{
    return tn::ExtractionWorker::run();
}
