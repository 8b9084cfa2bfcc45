#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace tn {

// What the desktop does with one binary message from the phone: text for the pasteboard, the
// acknowledgement that paces a file transfer, and the request for the desktop's information. Everything
// else, and bytes that do not decode, is dropped without a word. Nothing is ever acknowledged.
class LanInbound {
public:
    struct ServerInfo {
        QString deviceName;
        QString userId;
    };
    struct Actions {
        // Writes an answer on the socket the message came from.
        std::function<void(const QByteArray&)> reply;
        // An acknowledgement, with its ref_packet_id (empty when absent).
        std::function<void(const QString&)> ack;
        // Text from the phone (empty when the payload carries none).
        std::function<void(const QString&)> text;
        // The desktop's name and the signed-in user, asked for only when a request is answered.
        std::function<ServerInfo()> serverInfo;
    };

    static void handle(const QByteArray& bytes, const Actions& actions);
};

} // namespace tn
