#pragma once

#include "core/observable.h"

#include <QString>

#include <optional>

namespace tn {

// Status of the sign-in ticket shown as the QR code; the raw values are the service's.
enum class QRTicketStatus { Unspecified = 0, Pending = 1, Scanned = 2, Confirmed = 3, NotFound = 4 };

// The published state of the account: the sign-in page's properties, the signed-in account and the
// runtime alert text. The server controller publishes it as part of its own state; a test may own one.
// The account works on it through its host. Main thread only; every assignment is announced.
struct AccountState {
    // The QR sign-in.
    Observable<bool> isFetchingQRCode{false};
    Observable<std::optional<QString>> qrCodePayload{std::nullopt}; // JSON text of the QR code; none while no ticket
    Observable<QRTicketStatus> qrTicketStatus{QRTicketStatus::Unspecified};
    Observable<QString> qrScannedAvatarURL{QString()};
    Observable<QString> qrScannedNickname{QString()};
    Observable<bool> shouldShowQRCancelButton{false};
    Observable<bool> shouldShowFetchQRButton{false};
    Observable<int> qrStatusRefreshTick{0};            // incremented before every status request
    Observable<double> qrStatusRefreshCountdown{0};    // 2.0 … 0.1 between requests, 0 while no poll runs
    Observable<bool> isCancellingQRCode{false};
    Observable<bool> isExchangingToken{false};
    Observable<bool> isLoggingIn{false};
    Observable<bool> isCheckingQRCodeStatus{false};
    Observable<bool> isScanningQRCodeTicket{false};
    Observable<bool> isConfirmingQRCodeTicket{false};
    Observable<std::optional<QString>> isNetErrorMessage{std::nullopt};
    // The account.
    Observable<bool> isLoggedIn{false};
    Observable<QString> savedUserNickname{QString()};
    Observable<QString> savedUserAvatarURL{QString()};
    Observable<bool> isFetchingUser{false};
    Observable<QString> forceLogoutMessageKey{QStringLiteral("登录已过期，请重新登录")};
    Observable<bool> isForceLoggedOut{false};
    std::optional<QString> latestTicketId;
    std::optional<QString> latestAuthToken;
    // A message for the user's one alert (the main window shows it, then clears it).
    Observable<std::optional<QString>> runtimeAlertMessage{std::nullopt};
};

} // namespace tn
