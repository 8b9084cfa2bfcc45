#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tn::Redaction {

// A header value fit for a log: Authorization keeps its scheme only ("Bearer ***"), Cookie and
// Set-Cookie become "***"; other headers pass unchanged.
QString headerValue(const QByteArray& name, const QString& value);

// Text with the values of token members ("access_token", "accessToken", "refresh_token", "token", …)
// replaced by "***(len=N)", N being the length of the value. Works on JSON and on JSON-like text.
QString tokenFields(const QString& text);

// The URL without its query and fragment ("?***" marks a removed query): presigned and shared-access
// links carry their credentials in the query.
QString urlWithoutQuery(const QUrl& url);

} // namespace tn::Redaction
