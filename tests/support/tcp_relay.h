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
// Connections accepted later are carried as usual. listenHolding() leaves new connections unanswered, as
// behind a link that drops everything, until releaseHeld().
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
    // Listens without taking any connection, with no room in the listener's queue beyond one connection of
    // the relay's own: the kernel drops a client's SYNs, so its connect stays under way, with no local
    // address yet, and is retried by the kernel only.
    bool listenHolding()
    {
        server_.setListenBacklogSize(0);
        if (!listen()) {
            return false;
        }
        server_.pauseAccepting();
        filler_ = std::make_unique<QTcpSocket>();
        filler_->connectToHost(QHostAddress::LocalHost, port());
        return filler_->waitForConnected(5000);
    }
    // Takes connections again: a connect held so far gets its answer at its next retry.
    void releaseHeld()
    {
        filler_.reset();
        server_.resumeAccepting();
    }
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
    // Carries towards the client again, first what was held back.
    void thawTowardsClient()
    {
        for (const auto& pair : pairs_) {
            pair->towardsClient = true;
            if (pair->target && pair->client && pair->client->state() == QAbstractSocket::ConnectedState) {
                pair->client->write(pair->target->readAll());
            }
        }
    }
    // Bytes the target sent that are held back from the client.
    qint64 heldTowardsClient() const
    {
        qint64 held = 0;
        for (const auto& pair : pairs_) {
            held += pair->target ? pair->target->bytesAvailable() : 0;
        }
        return held;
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
    std::unique_ptr<QTcpSocket> filler_;
    QList<std::shared_ptr<Pair>> pairs_;
};

} // namespace tn::test
