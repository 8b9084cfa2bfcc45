#pragma once

namespace tn {

class ServerController;

// The capture side of the server controller's pasteboard watch and screenshot-folder monitor: installs
// the controller's capture hooks. Call once, after creating the controller and before it starts.
void installCaptureHooks(ServerController& controller);

// What a pasteboard change that is not the phone's own text turns into. Nothing is handed on while no
// phone is reachable; what is handed on comes with the clipboard-sync work.
void updateOutboundContentStoreFromPasteboard(ServerController& controller);

} // namespace tn
