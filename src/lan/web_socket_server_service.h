#pragma once

#include "core/app_error.h"
#include "core/opened_file.h"
#include "lan/lan_server_config.h"
#include "lan/phone_link.h"

#include <QString>

#include <functional>
#include <memory>

namespace tn {

// The desktop's WebSocket server for the phone on the local network: plain WebSocket on all IPv4
// addresses, path "/ws", one current client, binary envelopes only.
//
// The server, its sockets and timers live on one thread of their own ("tarnovelle.ws"); the messages of
// a socket, its connection and its close are handled there in order. The current client and its
// heartbeat times are guarded by the "tarnovelle.ws.state" mutex, the file transfer by the outbound
// path's own ("tarnovelle.ws.fileSend"), taken in that order. The five callbacks run on the main thread.
//
// A new client replaces the current one, which is closed (1001). A replaced client whose file transfer's
// last frame awaits its acknowledgement is closed only when that acknowledgement comes, or after
// closeGrace: the file counts as sent when it comes, and as of unknown result when the connection ends
// without it.
//
// Two refusals at the HTTP level, before any upgrade: a request for another path than "/ws" gets 404,
// and a request carrying a web Origin header gets 403 (a page in a browser could otherwise connect to
// the server and read the clipboard; the phone's native client sends none).
//
// Any host of the LAN can reach the server while a user is signed in, so what one peer can take is
// bounded (LanServerConfig): connections that have not finished the upgrade, per address and in all;
// the bytes waiting for one client; a client's messages, pongs and the pongs its pings make the socket
// send. A client past a limit is dropped at once and its address refused for a while. Texts from the
// phone that wait for the main thread collapse to the latest.
class WebSocketServerService {
public:
    struct Callbacks {
        std::function<void(int port)> onServerStarted;
        std::function<void(const AppError& error, bool portInUse)> onServerStartFailed;
        std::function<void(const QString& address)> onClientConnected;
        std::function<void(const QString& address)> onClientDisconnected;
        std::function<void(const QString& text)> onPlainTextReceived;
    };

    // phoneLink: installed while a phone is connected, retired when its socket closes.
    WebSocketServerService(Callbacks callbacks, LanPhoneLink& phoneLink, LanServerConfig config = {});
    ~WebSocketServerService();
    WebSocketServerService(const WebSocketServerService&) = delete;
    WebSocketServerService& operator=(const WebSocketServerService&) = delete;

    // Starts listening on 0.0.0.0:port (0 picks a free port). The result arrives through onServerStarted
    // or onServerStartFailed. A server that is already listening is closed first.
    void start(int port);
    // Closes the current client with code 1001, if one is open, and resets an unfinished file transfer.
    void disconnectClient();
    // The application quits: every client is closed with code 1001 (going away), listening stops and the
    // server's thread ends, while the event loops still run. Nothing starts the server again; later
    // sends answer false. The destructor does it when it has not been done. Main thread.
    void shutDown();

    // Main thread; the completion is called once, on the main thread.
    void sendText(const QString& text, std::function<void(bool)> completion);
    void sendFile(const FileHandle& file, PhoneLink::FileCompletion completion);
    // Any thread: a file session is open or a file frame awaits its acknowledgement.
    bool isFileTransferActive() const;
    // Any thread: this computer's IPv4 address of the current client's connection; empty without an open
    // client or when it is not IPv4.
    QString clientLocalAddress() const;

    // The MIME type for the file's extension (the name alone, never the content);
    // "application/octet-stream" when the extension is unknown or missing.
    static QString mimeTypeForFile(const QString& filePath);
    // The encoded text envelope: version 1, "msg_" packet id, timestamp, the text.
    static QByteArray makeTextEnvelope(const QString& text);

    // The web-server framework's name in log lines.
    static QString frameworkName() { return QStringLiteral("QtWebSockets"); }

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

} // namespace tn
