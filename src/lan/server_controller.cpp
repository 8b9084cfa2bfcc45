/*
 * Gives the server state its log text and the controller its one instance, a function-local static
 * built on the first call to shared(); startServices goes through start.
 */
#include "lan/server_controller.h"

#include "core/app_logger.h"

namespace tn {

QString ServerController::ServerState::text() const
{
    switch (kind) {
    case Kind::Stopped:
        return QStringLiteral("stopped");
    case Kind::Starting:
        return QStringLiteral("starting");
    case Kind::Running:
        return QStringLiteral("running");
    case Kind::Stopping:
        return QStringLiteral("stopping");
    case Kind::Failed:
        // Failed leaves the switch so that its failure text is quoted into failed("…").
        break;
    }
    return QStringLiteral("failed(\"%1\")").arg(failure);
}

ServerController& ServerController::shared()
{
    static ServerController controller;
    return controller;
}

ServerController::ServerController() = default;

void ServerController::startServices()
{
    start();
}

void ServerController::start()
{
}

void ServerController::reportDesktopAttributes(const std::optional<QString>&)
{
}

} // namespace tn
