// The multipart-upload side of the fake service: its three calls and the object storage they point at.
#include "support/fake_object_storage.h"
#include "support/fake_service.h"

#include <QJsonArray>

namespace tn::test {

namespace {

// A number the client sent as a string of decimal digits; -1 otherwise.
qint64 decimalMember(const QJsonObject& body, const QString& name)
{
    // Only a JSON string of digits counts: "1048576" gives 1048576, while the number 1048576, a
    // missing member or "" give -1.
    const QJsonValue v = body.value(name);
    bool ok = false;
    const qint64 n = v.isString() ? v.toString().toLongLong(&ok) : -1;
    return ok ? n : -1;
}

} // namespace

// The pointer points into multipartUploads_ and lasts only until that list grows. The handlers
// below append only in init, before any lookup.
FakeService::MultipartUpload* FakeService::findUpload(const QString& uploadId)
{
    for (auto& u : multipartUploads_) {
        if (u.uploadId == uploadId) {
            return &u;
        }
    }
    return nullptr;
}

void FakeService::installMultipartRoutes()
{
    // The storage listens on a port of its own and is a child of the service, so it goes away with
    // it.
    storage_ = new FakeObjectStorage(this);
    storage_->listen();

    const auto unauthorized = [] {
        return FakeReply::json({{QStringLiteral("error"), QStringLiteral("unauthorized")}}, 401);
    };
    using Captures = const QStringList&;

    // Bad sizes get a 400 before any upload is recorded. Sizes are accepted only as positive
    // decimal strings, as decimalMember reads them.
    route("POST", QStringLiteral("/api/storage/v1/upload/multipart/init"), [this, unauthorized](const RecordedRequest& r, Captures) {
        if (!hasValidBearer(r)) {
            return unauthorized();
        }
        const QJsonObject body = r.json();
        const qint64 total = decimalMember(body, QStringLiteral("totalSize"));
        qint64 partSize = decimalMember(body, QStringLiteral("partSize"));
        if (total <= 0 || partSize <= 0) {
            return FakeReply::json({{QStringLiteral("error"), QStringLiteral("bad sizes")}}, 400);
        }
        // A part size of the answer's own decides how many parts there are.
        if (multipart.partSize) {
            const QJsonValue answered = *multipart.partSize;
            // A string is parsed as decimal and any other value is read as an integer. A result of
            // zero or less keeps the client's part size.
            const qint64 n = answered.isString() ? answered.toString().toLongLong() : answered.toInteger();
            if (n > 0) {
                partSize = n;
            }
        }
        MultipartUpload upload;
        // The number is the count of earlier uploads plus one, so ids and default keys never
        // repeat: the first upload is "U1" under "uploads/1/<prefix><filename>".
        upload.uploadId = QStringLiteral("U%1").arg(multipartUploads_.size() + 1);
        upload.filename = body.value(QLatin1String("filename")).toString();
        upload.key = multipart.key.isEmpty()
                         ? QStringLiteral("uploads/%1/").arg(multipartUploads_.size() + 1)
                               + body.value(QLatin1String("prefix")).toString() + upload.filename
                         : multipart.key;
        upload.totalSize = total;
        // This rounds up. Total 10000000 with part size 4194304 gives (10000000 + 4194303) /
        // 4194304 = 3 parts, the last one short.
        upload.partCount = multipart.partCount.value_or(static_cast<int>((total + partSize - 1) / partSize));
        // The upload is recorded before the answer is built, so complete and abort can find it by
        // id.
        multipartUploads_.append(upload);

        const bool snake = multipart.snakeCase;
        // A scripted order is listed exactly as given, even if it skips or repeats numbers.
        // Otherwise parts 1 to partCount are listed.
        QList<int> order = multipart.listOrder;
        if (order.isEmpty()) {
            for (int n = 1; n <= upload.partCount; ++n) {
                order << n;
            }
        }
        QJsonArray parts;
        for (const int n : order) {
            QJsonObject part{{snake ? QStringLiteral("part_number") : QStringLiteral("partNumber"), n},
                             {snake ? QStringLiteral("upload_url") : QStringLiteral("uploadUrl"),
                              storage_->partUrl(upload.key, upload.uploadId, n)}};
            if (multipart.partIds) {
                part.insert(QStringLiteral("partId"), QStringLiteral("pid-%1").arg(n));
            }
            if (!multipart.partHeaders.isEmpty()) {
                part.insert(QStringLiteral("headers"), multipart.partHeaders);
            }
            parts.append(part);
        }
        QJsonObject answerObject{{QStringLiteral("key"), upload.key},
                                 {snake ? QStringLiteral("upload_id") : QStringLiteral("uploadId"), upload.uploadId},
                                 {QStringLiteral("parts"), parts}};
        if (multipart.partSize) {
            // The scripted value goes out as it was set, string or number, so tests can check how
            // the client parses either.
            answerObject.insert(snake ? QStringLiteral("part_size") : QStringLiteral("partSize"), *multipart.partSize);
        }
        return answer(answerObject);
    });

    // Complete reads only camelCase names ("uploadId", "partNumber", "etag") even when answers are
    // snake case. A second complete of the same upload gets a 404.
    route("POST", QStringLiteral("/api/storage/v1/upload/multipart/complete"), [this, unauthorized](const RecordedRequest& r, Captures) {
        if (!hasValidBearer(r)) {
            return unauthorized();
        }
        const QJsonObject body = r.json();
        MultipartUpload* upload = findUpload(body.value(QLatin1String("uploadId")).toString());
        if (!upload || upload->aborted || upload->completed || upload->key != body.value(QLatin1String("key")).toString()) {
            return FakeReply::json({{QStringLiteral("error"), QStringLiteral("no such upload")}}, 404);
        }
        QList<QPair<int, QString>> parts;
        for (const QJsonValue& p : body.value(QLatin1String("parts")).toArray()) {
            const QJsonObject part = p.toObject();
            const int number = part.value(QLatin1String("partNumber")).toInt();
            QString etag = part.value(QLatin1String("etag")).toString();
            // A part id stands for the part's ETag.
            if (etag == QStringLiteral("pid-%1").arg(number)) {
                if (const auto stored = storage_->part(upload->uploadId, number)) {
                    etag = QString::fromLatin1(stored->etag);
                }
            }
            parts.append({number, etag});
        }
        QString why;
        // With a wrong count, storage is not consulted and the error reads "part count". Otherwise
        // storage's reason is sent, or "part count" if it gives none.
        if (parts.size() != upload->partCount || !storage_->completeObject(upload->key, upload->uploadId, parts, &why)) {
            return FakeReply::json({{QStringLiteral("error"), why.isEmpty() ? QStringLiteral("part count") : why}}, 400);
        }
        upload->completed = true;
        // The object exists here because completeObject succeeded.
        return answer({{QStringLiteral("key"), upload->key},
                       {QStringLiteral("etag"), QString::fromLatin1(storage_->object(upload->key)->etag)}});
    });

    // Abort checks neither the key nor the completed flag. Its parts are dropped from storage, and
    // any later complete of it gets a 404.
    route("POST", QStringLiteral("/api/storage/v1/upload/multipart/abort"), [this, unauthorized](const RecordedRequest& r, Captures) {
        if (!hasValidBearer(r)) {
            return unauthorized();
        }
        MultipartUpload* upload = findUpload(r.json().value(QLatin1String("uploadId")).toString());
        if (!upload) {
            return FakeReply::json({{QStringLiteral("error"), QStringLiteral("no such upload")}}, 404);
        }
        upload->aborted = true;
        storage_->dropUpload(upload->uploadId);
        return answer({});
    });
}

} // namespace tn::test
