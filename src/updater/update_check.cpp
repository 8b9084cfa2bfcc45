/*
 * Runs one update check against the service and summarizes its answer. requestUpdateCheck makes a
 * client of its own, sends the check naming this platform's package, decodes the body, prints the
 * summary built by describeUpdateAnswer and hands the result to the caller. A body that does not
 * decode becomes an error that carries an excerpt of it.
 */
#include "updater/update_check.h"

#include "account/json_decoding.h"
#include "account/redaction.h"
#include "account/service_client.h"
#include "updater/package_file.h"

#include <QTextStream>

namespace tn {

namespace {

AppError undecodableAnswer(const QByteArray& body)
{
    // Worked example: a 5000-byte body is quoted as its first 200 bytes plus an ellipsis; a
    // 150-byte body is quoted whole.
    constexpr qsizetype kExcerpt = 200;
    QString text = ServiceClient::bodyText(body.left(kExcerpt));
    if (body.size() > kExcerpt) {
        text += QStringLiteral("…");
    }
    return AppError::make(QStringLiteral("UpdateDownloadCenter"), -1, QStringLiteral("无法解析版本检查结果：") + text);
}

} // namespace

QString describeUpdateAnswer(const PCUpgradeCheckResponse& a)
{
    // Each arg call fills the lowest remaining placeholders: the first fills %1 to %3, then %4,
    // then %5 and %6, then %7, so only the changelog's length is logged, never its text.
    return QStringLiteral("hasUpdate=%1 version=%2 downloadUrl=%3 packageSize=%4 packageMd5=%5 forceUpdate=%6 changelog=%7 chars")
        .arg(a.hasUpdate ? QStringLiteral("true") : QStringLiteral("false"), a.version,
             a.downloadUrl.isEmpty() ? QString() : Redaction::urlWithoutQuery(QUrl(a.downloadUrl)))
        .arg(a.packageSize)
        .arg(a.packageMd5, a.forceUpdate ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(a.changelog.size());
}

void requestUpdateCheck(const ServiceClientFactory& makeClient, const QString& stdoutPrefix,
                        std::function<void(Result<PCUpgradeCheckResponse>)> done)
{
    // Ownership leaves the unique_ptr here and passes to the callback, which schedules the
    // client's deletion; the client therefore lives until the answer arrives.
    ServiceClient* client = makeClient().release();
    const ServiceAPI api = ServiceAPI::pcUpgradeCheck(QString::fromLatin1(UpdaterConstants::Artifact),
                                                    QString::fromLatin1(UpdaterConstants::Platform));
    client->requestData(api, [client, stdoutPrefix, done = std::move(done)](Result<QByteArray> body) {
        // Scheduled at the top, before either branch, so a failed request releases the client just
        // as a decoded answer does.
        client->deleteLater();
        if (!body.ok()) {
            done(body.error());
            return;
        }
        // Decoding that yields nothing (an error page, a changed schema) is reported with the
        // excerpt rather than passed on.
        std::optional<PCUpgradeCheckResponse> answer = decodeResponse<PCUpgradeCheckResponse>(body.value());
        if (!answer) {
            done(undecodableAnswer(body.value()));
            return;
        }
        // Qt::endl flushes, so the line appears before done runs.
        QTextStream(stdout) << stdoutPrefix << describeUpdateAnswer(*answer) << Qt::endl;
        done(*answer);
    });
}

} // namespace tn
