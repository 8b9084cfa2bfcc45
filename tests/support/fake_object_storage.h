#pragma once

#include "support/http_head.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace tn::test {

// One PUT as it reached the fake object storage.
struct StoragePut {
    QByteArray requestLine;                  // "PUT /bucket/key?… HTTP/1.1", byte for byte
    QByteArray target;
    HeaderList headers;                      // in the order sent, values as sent
    QString uploadId;                        // from the query; empty when absent
    int partNumber = -1;                     // from the query; -1 when absent
    qint64 size = 0;                         // body bytes received
    QByteArray body;                         // kept when keepBodies is set

    std::optional<QByteArray> header(const QByteArray& name) const; // any letter case
};

// Object storage on a loopback port of its own, as the part URLs of the fake service point at it:
// PUT of a part (answered with an ETag, or as scripted), HEAD and GET of completed objects. It counts
// the PUTs in flight (from the request head to the answer) and keeps the highest count.
// Bodies are streamed, never buffered beyond one socket read, unless keepBodies asks for them.
class FakeObjectStorage : public QObject {
    Q_OBJECT
public:
    explicit FakeObjectStorage(QObject* parent = nullptr);
    ~FakeObjectStorage() override;

    bool listen(quint16 port = 0); // on 127.0.0.1
    quint16 port() const;
    QString baseUrl() const;       // "http://<host>:<port>"

    QString bucket = QStringLiteral("tarnovelle-dev");
    QString host = QStringLiteral("127.0.0.1"); // the host the URLs name ("localhost" works too)

    // A presigned-looking part URL on this port:
    //   http://127.0.0.1:<port>/<bucket>/<key>?uploadId=…&partNumber=N&Expires=…&Signature=…
    // The key is percent-encoded per segment; the signature holds "+", "%2F" and "%7E" as real ones do.
    QString partUrl(const QString& key, const QString& uploadId, int partNumber) const;
    // The object's URL: the part URL without its query.
    QString objectUrl(const QString& key) const;

    // Scripting.
    bool keepBodies = true;
    bool sendETag = true;       // part answers carry a quoted ETag
    int replyDelayMs = 0;       // every part answer waits this long
    QHash<int, int> partDelayMs; // by part number
    QSet<int> hangParts;        // never answered
    int hangNextPuts = 0;       // this many of the next PUTs are never answered
    bool hangHeads = false;     // HEAD requests are never answered
    void failPart(int partNumber, int status, const QByteArray& body = {});

    // How a GET of an object is answered (downloads of update packages).
    struct Delivery {
        bool contentLength = true; // false: no length is named, the body ends when the connection closes
        int trickleBytes = 0;      // > 0: the body goes out in pieces of this many bytes …
        int trickleIntervalMs = 0; // … one piece per interval
    };
    Delivery delivery;
    // A GET of one of these keys is answered with a 302 to the address given.
    QHash<QString, QString> redirects;
    // Stores an object directly, as a completed upload would.
    void putObject(const QString& key, const QByteArray& body);
    // An object of `size` filler bytes ('a' to 'z' over and over) that is made while it is sent, never
    // held: a GET streams it as the socket drains (the delivery's contentLength applies, its trickle does
    // not), so a test can serve more than it could keep in memory.
    void putGenerated(const QString& key, qint64 size);
    // The filler's first `size` bytes, as putGenerated sends them, and their MD5 (computed piece by piece).
    static QByteArray filler(qint64 size);
    static QByteArray fillerMd5Hex(qint64 size);

    void resetScript(); // the settings above back to their defaults

    // Recording.
    QList<StoragePut> puts() const { return puts_; }
    QList<StoragePut> putsFor(int partNumber) const;
    int inFlight() const { return inFlight_; }
    int maxInFlight() const { return maxInFlight_; }
    QStringList events() const { return events_; } // "start N", "end N", "drop N" in order
    QList<QByteArray> requestLines() const { return requestLines_; } // every request, HEAD and GET too
    void clearRecords();

    // Parts by upload, and the objects that completed uploads made.
    struct Stored {
        qint64 size = 0;
        QByteArray body; // when keepBodies
        QByteArray etag; // unquoted
    };
    std::optional<Stored> part(const QString& uploadId, int partNumber) const;
    std::optional<Stored> object(const QString& key) const;
    // Joins the listed parts (ascending, each with its ETag) into the object; false with the reason.
    bool completeObject(const QString& key, const QString& uploadId, const QList<QPair<int, QString>>& parts,
                        QString* why);
    void dropUpload(const QString& uploadId);

private:
    struct Connection;
    void onReadyRead(QTcpSocket* socket);
    void beginRequest(QTcpSocket* socket, Connection& c);
    void endPut(QTcpSocket* socket, Connection& c);
    void answerObject(QTcpSocket* socket, Connection& c);
    void sendSlowly(QTcpSocket* socket, const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body);
    void sendGenerated(QTcpSocket* socket, qint64 size);
    void write(QTcpSocket* socket, int status, const QList<QPair<QByteArray, QByteArray>>& headers,
               const QByteArray& body, qint64 headLength = -1);

    QTcpServer* server_;
    QHash<QTcpSocket*, Connection*> connections_;
    QList<StoragePut> puts_;
    QStringList events_;
    QList<QByteArray> requestLines_;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
    QHash<int, QPair<int, QByteArray>> failures_;
    std::map<QString, std::map<int, Stored>> parts_;
    std::map<QString, Stored> objects_;
    std::map<QString, qint64> generated_;
};

} // namespace tn::test
