#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace tn::test {

// A TCP relay on loopback between a client and a server: every connection it accepts is carried to the
// target, byte for byte. freeze() stops the connections open at that moment, as a link that drops every
// packet would: nothing more is carried in the frozen direction and neither end is closed or told.
// Connections accepted later are carried as usual.
class TcpRelay : public QObject {
public:
    enum class Freeze { BothWays, TowardsClient };

    explicit TcpRelay(quint16 targetPort, QObject* parent = nullptr)
        : QObject(parent)
        , targetPort_(targetPort)
    {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection()) {
                adopt(client);
            }
        });
    }
    ~TcpRelay() override
    {
        for (const auto& pair : pairs_) {
            for (QTcpSocket* socket : {pair->client.data(), pair->target.data()}) {
                if (socket) {
                    socket->disconnect(this);
                    socket->abort();
                }
            }
        }
    }

    bool listen() { return server_.listen(QHostAddress::LocalHost); }
    quint16 port() const { return server_.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    int accepted() const { return static_cast<int>(pairs_.size()); }

    void freeze(Freeze how)
    {
        for (const auto& pair : pairs_) {
            pair->towardsClient = false;
            pair->towardsTarget = how == Freeze::TowardsClient;
        }
    }

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> target;
        bool towardsTarget = true;
        bool towardsClient = true;
    };

    void adopt(QTcpSocket* client)
    {
        auto pair = std::make_shared<Pair>();
        pair->client = client;
        pair->target = new QTcpSocket(this);
        client->setParent(this);
        pairs_ << pair;
        Pair* p = pair.get();
        // A frozen direction leaves its bytes unread: they never reach the other end.
        const auto carry = [p](QTcpSocket* from, QTcpSocket* to, bool Pair::*open) {
            if (from && to && p->*open && to->state() == QAbstractSocket::ConnectedState) {
                to->write(from->readAll());
            }
        };
        connect(client, &QTcpSocket::readyRead, this, [p, carry] { carry(p->client, p->target, &Pair::towardsTarget); });
        connect(p->target, &QTcpSocket::readyRead, this, [p, carry] { carry(p->target, p->client, &Pair::towardsClient); });
        connect(p->target, &QTcpSocket::connected, this, [p, carry] { carry(p->client, p->target, &Pair::towardsTarget); });
        // An end that closes closes the other, unless the connection is frozen.
        const auto closeOther = [p](QTcpSocket* other) {
            if (other && p->towardsTarget && p->towardsClient) {
                other->disconnectFromHost();
            }
        };
        connect(client, &QTcpSocket::disconnected, this, [p, closeOther] { closeOther(p->target); });
        connect(p->target, &QTcpSocket::disconnected, this, [p, closeOther] { closeOther(p->client); });
        p->target->connectToHost(QHostAddress::LocalHost, targetPort_);
    }

    quint16 targetPort_;
    QTcpServer server_;
    QList<std::shared_ptr<Pair>> pairs_;
};

} // namespace tn::test
