#pragma once

#include "core/observable.h"
#include "lan/lan_link.h"

#include <QString>

#include <optional>

namespace tn {

// Status of the sign-in ticket shown as the QR code; the raw values are the service's.
using QRTicketStatus = ServerController::QRTicketStatus;

// The published state the account reads and writes: the sign-in page's properties and the account's.
// It lives with whoever owns it (the server controller in the running application, a test's own
// storage in tests); the account holds references. Main thread only.
struct AccountState {
    // The QR sign-in.
    Observable<bool>& isFetchingQRCode;
    Observable<std::optional<QString>>& qrCodePayload; // JSON text of the QR code; none while no ticket
    Observable<QRTicketStatus>& qrTicketStatus;
    Observable<QString>& qrScannedAvatarURL;
    Observable<QString>& qrScannedNickname;
    Observable<bool>& shouldShowQRCancelButton;
    Observable<bool>& shouldShowFetchQRButton;
    Observable<int>& qrStatusRefreshTick;          // incremented before every status request
    Observable<double>& qrStatusRefreshCountdown;  // 2.0 … 0.1 between requests, 0 while no poll runs
    Observable<bool>& isCancellingQRCode;
    Observable<bool>& isExchangingToken;
    Observable<std::optional<QString>>& isNetErrorMessage;
    // The account.
    Observable<bool>& isLoggedIn;
    Observable<std::optional<QString>>& runtimeAlertMessage;
    Observable<QString>& savedUserNickname;
    Observable<QString>& savedUserAvatarURL;
    Observable<bool>& isFetchingUser;
    Observable<QString>& forceLogoutMessageKey;
    Observable<bool>& isForceLoggedOut;
    std::optional<QString>& latestTicketId;
    std::optional<QString>& latestAuthToken;
};

} // namespace tn
