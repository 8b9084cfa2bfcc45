/*
 * Builds the two process-wide content services lazily, as function-local statics. The uploader is
 * given sign-in state, file tools, the gateway's file announcement, the private store and network
 * reachability as callables. The router is given the LAN phone link, connection and sync-mode
 * lookups, the document extractor, gateway text sending and two upload calls. The upload calls go
 * through uploader(), so the uploader is first built when the router first uploads. The router
 * alone registers a shutdown entry that stops it at quit.
 */
#include "app/content_roads.h"

#include "account/gateway_web_socket_client.h"
#include "app/app_runtime_controller.h"
#include "app/server_controller.h"
#include "capture/clipboard/clipboard_cloud_uploader.h"
#include "capture/clipboard/clipboard_sync_router.h"
#include "capture/private_temp_store.h"
#include "cloud/file_tools.h"
#include "core/shutdown_list.h"
#include "documents/document_text_extractor.h"
#include "net/network_monitor.h"

namespace tn {

ClipboardCloudUploader& ContentRoads::uploader()
{
    // The lambda runs once, under C++'s rule for initialising local statics. The heap object is
    // therefore created on the first call only, and every later call returns the same one.
    static ClipboardCloudUploader* uploader = [] {
        ClipboardCloudUploader::Dependencies deps;
        deps.isLoggedIn = [] { return ServerController::shared().isLoggedIn.get(); };
        deps.fileTools = &FileTools::shared();
        // The items, the delivery callback and handedInMs are passed to the gateway client
        // unchanged.
        deps.announce = [](const QList<ws_hub::ClipboardFile>& items, std::function<void(bool)> delivered, qint64 handedInMs) {
            GatewayWebSocketClient::shared()->sendClipboardFiles(items, std::move(delivered), handedInMs);
        };
        deps.store = &PrivateTempStore::shared();
        deps.networkUp = [] { return NetworkMonitor::shared().isReachable.get(); };
        // Never released: its network objects must not outlive the application object.
        return new ClipboardCloudUploader(std::move(deps));
    }();
    return *uploader;
}

ClipboardSyncRouter& ContentRoads::router()
{
    static ClipboardSyncRouter router([] {
        ServerController& server = ServerController::shared();
        ClipboardSyncRouter::Dependencies deps;
        deps.phoneLink = &server.phoneLink();
        // Capturing server by reference holds because shared() hands out a function-local static.
        deps.isClientConnected = [&server] { return server.isClientConnected.get(); };
        deps.documentSyncMode = [] { return AppRuntimeController::shared().documentSyncMode.get(); };
        deps.extractMarkdown = [](const QString& path, std::function<void(Result<QString>)> completion) {
            DocumentTextExtractor::shared().extractMarkdown(path, std::move(completion));
        };
        deps.sendGatewayText = [](const QString& text, ClipboardSyncRouter::Done delivered) {
            GatewayWebSocketClient::shared()->sendClipboardText(text, std::move(delivered));
        };
        deps.uploadClipboardText = [](const QString& text, ClipboardSyncRouter::Done done) {
            // uploader() is called when an upload happens, not when the router is built.
            uploader().uploadClipboardText(text, std::move(done));
        };
        deps.uploadClipboardFile = [](const FileHandle& file, ClipboardSyncRouter::Done done) {
            uploader().uploadClipboardFile(file, std::move(done));
        };
        deps.store = &PrivateTempStore::shared();
        return deps;
    }());
    // Built right after the router, on the first router() call. At quit its callable stops the
    // router.
    static ShutdownList::Entry atQuit([] { router.stop(); });
    return router;
}

} // namespace tn
