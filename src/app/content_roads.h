#pragma once

namespace tn {

class ClipboardCloudUploader;
class ClipboardSyncRouter;
class ServerController;

// The application's content router and cloud uploader, each created on first use on the main thread and
// wired to the running services: the server controller's LAN phone link and sign-in state, the gateway,
// the multipart uploader, the document extractor and the private temporary store. They live as long as
// the process; the router's thread ends when the application quits.
struct ContentRoads {
    static ClipboardSyncRouter& router();
    static ClipboardCloudUploader& uploader();
};

} // namespace tn
