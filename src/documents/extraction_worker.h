#pragma once

#include "documents/extraction_protocol.h"

namespace tn {

// The extraction worker ("tarnovelle-extract"). The extractor starts it and writes it requests on its
// standard input, one at a time. The worker never reads a document itself: it loads the readers'
// libraries and warms them once, then forks a process for the next document ahead of its request.
// That process inherits the warm state, reads the request from standard input, reads the document
// (the reader chosen by the extension: pdf, doc, docx, pptx; then the normalisation and the caps of the
// extractor), writes the answer to standard output and ends; meanwhile the worker has forked the one
// for the document after it. A document's process that fails ends the worker the same way (the same
// signal, the same exit status), so that the extractor sees how. A document's process may start no
// other process. Should one come to be all the same (where the kernel offers no way to forbid it) and
// outlive its parent, it comes to the worker, a subreaper, which kills it once the document is done;
// told to end (SIGTERM), the worker kills every process below it, then ends of that signal.
class ExtractionWorker {
public:
    // Reads the document of the request into Markdown (an Office package is unpacked into the request's
    // folder, which must exist). Never throws: an exception of a reader is an error of the answer. A
    // document's process runs it; the fuzz targets call it in theirs.
    static ExtractionAnswer extract(const ExtractionRequest& request);

    // The worker program: serves requests until its standard input closes. Returns the exit status.
    static int run();
};

} // namespace tn
