#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace bench {

// One request as it reached a listener.
struct SeenRequest {
    QByteArray method;
    QByteArray path;
    QByteArray authorization; // empty when absent
};

// The vendor service on a loopback port, well-behaved by default (200 answers, a gateway that stays
// open and answers pings) and hostile on request. A second listener stands for another origin and only
// records what reaches it.
class HostileService : public QObject {
    Q_OBJECT
public:
    enum class Report { Ok, RedirectElsewhere, Drip, HugeBody };
    enum class Gateway { Open, AcceptThenClose, Unauthorized };

    HostileService();
    ~HostileService() override;

    QString url() const;
    Report report = Report::Ok;
    Gateway gateway = Gateway::Open;
    bool profileUnauthorized = false;

    int count(const QByteArray& path) const;
    const QList<SeenRequest>& requests() const { return requests_; }
    // Requests that reached the other origin, and how many of them carried a token.
    const QList<SeenRequest>& elsewhere() const { return elsewhere_; }
    int elsewhereWithToken() const;

private:
    void onConnection(QTcpServer* server, bool other);
    void onRequest(QTcpSocket* socket, bool other);
    void answer(QTcpSocket* socket, const SeenRequest& request);
    static void reply(QTcpSocket* socket, int status, const QByteArray& body, const QByteArray& extraHeaders = {});

    QTcpServer* server_;
    QTcpServer* other_;
    QWebSocketServer* ws_;
    QList<SeenRequest> requests_;
    QList<SeenRequest> elsewhere_;
};

} // namespace bench
