#pragma once

#include "core/observable.h"

#include <QString>

#include <memory>
#include <optional>

namespace tn {

class SavePanel;

// The one shared state object of the running application, on the main thread: the LAN server's
// state, port and address, the sign-in state and the user-facing alert texts.
class ServerController {
public:
    struct ServerState {
        enum class Kind { Stopped, Starting, Running, Stopping, Failed };
        Kind kind = Kind::Stopped;
        QString failure; // only for Failed

        static ServerState failed(QString text) { return {Kind::Failed, std::move(text)}; }
        // "stopped", "starting", "running", "stopping", or failed("…").
        QString text() const;
        bool operator==(const ServerState&) const = default;
    };

    static ServerController& shared();

    Observable<ServerState> state{ServerState{}};
    Observable<bool> isLoggedIn{false};
    Observable<bool> isClientConnected{false};
    Observable<QString> ipAddress{QStringLiteral("127.0.0.1")};
    Observable<int> port{8080};
    Observable<std::optional<QString>> exportAlertMessage{std::nullopt};

    void startServices();
    void start();

    // Reports "ip:port" (or the given text) to the service when signed in.
    void reportDesktopAttributes(const std::optional<QString>& text = std::nullopt);

    // Asks for a destination and exports the log there; the result lands in exportAlertMessage.
    void exportLog();
    void setSavePanel(std::shared_ptr<SavePanel> panel) { savePanel_ = std::move(panel); }

private:
    ServerController();

    std::shared_ptr<SavePanel> savePanel_;
};

} // namespace tn
