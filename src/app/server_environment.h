#pragma once

#include "core/observable.h"

#include <QString>

#include <optional>
#include <vector>

namespace tn {

// The selectable service environments: production only. It carries no address.
enum class ServerEnvironment { Prod };

inline QString rawValue(ServerEnvironment) { return QStringLiteral("prod"); }
inline std::optional<ServerEnvironment> serverEnvironmentFromRaw(const QString& raw)
{
    if (raw == QLatin1String("prod")) {
        return ServerEnvironment::Prod;
    }
    return std::nullopt;
}
inline std::vector<ServerEnvironment> allServerEnvironments() { return {ServerEnvironment::Prod}; }

// Holds the selected environment for the life of the process; never stored, never changed.
class ServerEnvironmentStore {
public:
    static ServerEnvironmentStore& shared()
    {
        static ServerEnvironmentStore store;
        return store;
    }
    Observable<ServerEnvironment> selectedServer{ServerEnvironment::Prod};

private:
    ServerEnvironmentStore() = default;
};

} // namespace tn
