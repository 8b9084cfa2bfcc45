#pragma once

#include "support/http_head.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace tn::test {

class FakeGatewayHub;
class FakeObjectStorage;

// One request as it reached the fake service.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;      // raw request target, query included, as sent
    QByteArray requestLine; // "GET /x HTTP/1.1"
    HeaderList headers;     // in the order sent, names as sent
    QByteArray body;

    // The target's path (before "?"), still percent-encoded.
    QString path() const;
    std::optional<QByteArray> header(const QByteArray& name) const; // any letter case
    QJsonObject json() const;                                       // the body as a JSON object
};

// A scripted answer.
struct FakeReply {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    int delayMs = 0;    // answer after this delay
    bool hang = false;  // never answer (time-out tests)

    static FakeReply json(const QJsonObject& object, int status = 200);
    static FakeReply text(const QByteArray& body, int status = 200);
    static FakeReply empty(int status);
    static FakeReply hanging();
    FakeReply& withHeader(const QByteArray& name, const QByteArray& value);
    FakeReply& after(int ms);
};

// The vendor service on one loopback port: a small HTTP/1.1 server (Content-Length bodies, keep-alive)
// that records every request and answers from routes. The sign-in, user and desktop-attribute routes are
// built in and keep a small state of tickets and tokens; tests script any route further with one-shot
// answers. Later features add their own routes with route(). The cloud gateway's WebSocket is served on
// the same port (gateway()).
class FakeService : public QObject {
    Q_OBJECT
public:
    // Ticket states as the status call reports them.
    enum TicketStatus { Unspecified = 0, Pending = 1, Scanned = 2, Confirmed = 3, NotFound = 4 };
    struct Ticket {
        QString id;
        int status = Pending;
        QString avatar;
        QString nickname;
    };
    struct Profile {
        QJsonValue userId = QStringLiteral("10001");
        QString nickname = QStringLiteral("测试用户");
        QString avatar = QStringLiteral("https://example.invalid/avatar.png");
        QString dataRegion = QStringLiteral("cn");
    };

    explicit FakeService(QObject* parent = nullptr);
    ~FakeService() override;

    // Listens on 127.0.0.1 (port 0: any free port).
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // Routing. A pattern is a path whose "{name}" segments match any one segment; the handler gets the
    // request and the captured segments, percent-decoded. Later routes win over earlier ones.
    using Handler = std::function<FakeReply(const RecordedRequest&, const QStringList& captures)>;
    void route(const QByteArray& method, const QString& pattern, Handler handler);
    // The next answers for a path (or a route's pattern), used in order before the route's handler;
    // once they are used up the route answers as usual.
    void enqueue(const QByteArray& method, const QString& pathOrPattern, FakeReply reply);
    // A request that carries "Upgrade" is handed over with its bytes still unread (the gateway's
    // WebSocket handshake); the handler takes the socket and returns true, or false to answer it as HTTP.
    // The gateway installs one; a test may replace it.
    void setUpgradeHandler(std::function<bool(QTcpSocket*, const RecordedRequest&)> handler);

    // The gateway WebSocket at "/api/qxgateway/ws".
    FakeGatewayHub& gateway() { return *gateway_; }

    // Every connection open now stops answering and drops what it reads, as one whose local address went
    // away at the other end: requests written into it never arrive. New connections are served as usual.
    void stopAnsweringOpenConnections();
    // Requests written into such connections (request heads seen, never recorded nor answered).
    int lostRequests() const { return lostRequests_; }

    // Recording.
    QList<RecordedRequest> requests() const { return requests_; }
    QList<RecordedRequest> requestsTo(const QString& path) const; // by exact path
    int count(const QString& path) const { return static_cast<int>(requestsTo(path).size()); }
    void clearRequests() { requests_.clear(); }
    std::function<void(const RecordedRequest&)> onRequest;

    // The sign-in state.
    QStringList nextTicketIds; // ids handed out first; then "T<n>"
    QList<Ticket> tickets() const;
    std::optional<Ticket> ticket(const QString& id) const;
    std::optional<Ticket> latestTicket() const;
    // Moves the ticket to scanned / confirmed (the phone's part). Empty id: the latest open ticket.
    bool scanTicket(const QString& id = {}, const QString& avatar = QStringLiteral("https://example.invalid/a.png"),
                    const QString& nickname = QStringLiteral("手机用户"));
    bool confirmTicket(const QString& id = {});
    bool setTicketStatus(const QString& id, int status);

    // Tokens the user and desktop-attribute calls accept; the exchange adds the token it hands out.
    QSet<QString> validTokens;
    QString nextToken;        // token of the next exchange; "tok-<n>" when empty
    Profile profile;
    QString statusRegion;     // sent as "x-zq-global-region" with status answers when set
    bool wrapAnswers = false; // answers as {"data": …}
    // Every answer without a delay of its own comes this long after its request: a slow but steady service.
    int answerDelayMs = 0;
    // The answer of the update check; none: {"has_update": false}. Wrapped like the others.
    std::optional<QJsonObject> updateOffer;
    QStringList reportedAttributes;

    // ---- Multipart upload: init, complete and abort, with object storage on a port of its own ----
    // Init hands out one presigned-looking part URL per part on storage(); complete checks the listed
    // parts' ETags against what storage received and makes the object (HEAD and GET answer it then).
    // The three calls need a valid bearer token, like the user calls.
    struct MultipartScript {
        std::optional<QJsonValue> partSize; // "partSize" of the init answer; absent when unset
        std::optional<int> partCount;       // parts listed; default: what totalSize / partSize make
        QJsonObject partHeaders;            // "headers" of every part; none when empty
        bool snakeCase = false;             // "upload_id", "part_size", "part_number", "upload_url"
        QString key;                        // the object key; default "uploads/<n>/<prefix><filename>"
        QList<int> listOrder;               // part numbers in the order listed; default ascending
        bool partIds = false;               // each part carries "partId" "pid-<n>", which complete accepts
    };
    struct MultipartUpload {
        QString key;
        QString uploadId;
        QString filename;
        qint64 totalSize = 0;
        int partCount = 0;
        bool completed = false;
        bool aborted = false;
    };
    MultipartScript multipart;
    FakeObjectStorage& storage() { return *storage_; }
    QList<MultipartUpload> multipartUploads() const { return multipartUploads_; }

private:
    void installMultipartRoutes();
    MultipartUpload* findUpload(const QString& uploadId);
    FakeObjectStorage* storage_ = nullptr;
    QList<MultipartUpload> multipartUploads_;

    struct Route {
        QByteArray method;
        QString pattern;
        QStringList segments;
        Handler handler;
    };
    std::optional<FakeReply> takeQueued(const QByteArray& method, const QString& pathOrPattern);
    void installSignInRoutes();
    Route* match(const RecordedRequest& request, QStringList& captures);
    void onReadyRead(QTcpSocket* socket);
    void dispatch(QTcpSocket* socket, const RecordedRequest& request);
    void writeReply(QTcpSocket* socket, const FakeReply& reply);
    FakeReply answer(const QJsonObject& object, int status = 200) const;
    bool hasValidBearer(const RecordedRequest& request) const;
    Ticket* findTicket(const QString& id);
    Ticket* openTicket(const QString& id);

    QTcpServer* server_;
    FakeGatewayHub* gateway_ = nullptr;
    std::vector<std::unique_ptr<Route>> routes_;
    std::map<std::pair<QByteArray, QString>, std::deque<FakeReply>> queued_;
    std::function<bool(QTcpSocket*, const RecordedRequest&)> upgradeHandler_;
    QList<RecordedRequest> requests_;
    QList<Ticket> tickets_;
    int ticketCounter_ = 0;
    int tokenCounter_ = 0;
    QHash<QTcpSocket*, bool> busy_; // a reply is pending on the connection
    QSet<QTcpSocket*> deaf_;        // stopped answering
    int lostRequests_ = 0;
};

} // namespace tn::test
