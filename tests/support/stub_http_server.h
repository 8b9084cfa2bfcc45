#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace tn::test {

// An HTTP server on 127.0.0.1 that answers every request with one scripted response (raw bytes,
// written as soon as the request head has arrived) and counts the requests. An empty response
// keeps the connection open without answering; with dripMs the response goes out one byte per tick.
class StubHttpServer {
public:
    StubHttpServer()
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    head_ += socket->readAll();
                    if (!head_.contains("\r\n\r\n")) {
                        return;
                    }
                    head_.clear();
                    ++requests;
                    if (dripMs > 0) {
                        auto* timer = new QTimer(socket);
                        auto sent = std::make_shared<qsizetype>(0);
                        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, sent] {
                            if (*sent < response.size()) {
                                socket->write(response.mid((*sent)++, 1));
                            }
                        });
                        timer->start(dripMs);
                    } else if (!response.isEmpty()) {
                        socket->write(response);
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }

    QUrl url(const QString& path = QStringLiteral("/a.png")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }

    // "HTTP/1.1 <status>" with the body and its length (or the length given).
    static QByteArray answer(const QByteArray& body, int status = 200, qint64 contentLength = -1)
    {
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
            + QByteArray::number(contentLength < 0 ? body.size() : contentLength) + "\r\nConnection: close\r\n\r\n" + body;
    }

    QByteArray response;
    int dripMs = 0;
    int requests = 0;

private:
    QTcpServer server_;
    QByteArray head_;
};

} // namespace tn::test
