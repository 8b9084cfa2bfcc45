#pragma once

#include "account/api_models.h"
#include "core/app_error.h"

#include <QString>

#include <functional>
#include <memory>

namespace tn {

class ServiceClient;

// Makes the service client of one check (production: the client of the configured service).
using ServiceClientFactory = std::function<std::unique_ptr<ServiceClient>()>;

// One update check: a service client made for it alone sends pcUpgradeCheck for this platform's
// package, and `done` gets the decoded answer, on the main thread. The request's failure and an answer
// that does not decode (an error page, a changed schema) both come back as errors; a decoded answer is
// also written to standard output, after `stdoutPrefix`, field by field (the download address without
// its query). The client is released after the answer.
void requestUpdateCheck(const ServiceClientFactory& makeClient, const QString& stdoutPrefix,
                        std::function<void(Result<PCUpgradeCheckResponse>)> done);

// "hasUpdate=true version=2.0.1 downloadUrl=https://h/a.deb?*** packageSize=1024 …".
QString describeUpdateAnswer(const PCUpgradeCheckResponse& answer);

} // namespace tn
