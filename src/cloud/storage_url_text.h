#pragma once

#include <QString>

namespace tn::StorageUrlText {

// An object key as a URL path: each "/"-separated segment percent-encoded on its own (UTF-8, everything
// but the unreserved characters), "." and ".." segments written as "%2E" / "%2E%2E" so that no client
// folds them. A key from the service can then never change the URL's query, fragment or directory.
QString encodedKeyPath(const QString& key);

// A URL fit for a log: the query (where presigned and shared-access links carry their credentials) and
// the fragment are replaced by "?<redacted>". Works on any text, valid URL or not.
QString redactedUrl(const QString& url);

// Free text (an answer body) with the query of every http(s) URL in it replaced by "?<redacted>",
// JSON-escaped slashes ("https:\/\/") included.
QString redactUrlQueries(const QString& text);

} // namespace tn::StorageUrlText
