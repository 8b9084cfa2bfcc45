#pragma once

#include "core/observable.h"

#include <QString>

#include <optional>

namespace tn {

// Status of the sign-in ticket shown as the QR code; the raw values are the service's.
enum class QRTicketStatus { unspecified = 0, pending = 1, scanned = 2, confirmed = 3, notFound = 4 };

// The published state of the QR sign-in, which the sign-in page shows. Main thread only.
struct SignInState {
    Observable<bool> isFetchingQRCode{false};
    // JSON text of the QR code; none while no ticket is shown.
    Observable<std::optional<QString>> qrCodePayload{std::nullopt};
    Observable<QRTicketStatus> qrTicketStatus{QRTicketStatus::unspecified};
    Observable<QString> qrScannedAvatarURL;
    Observable<QString> qrScannedNickname;
    Observable<bool> shouldShowQRCancelButton{false};
    Observable<bool> shouldShowFetchQRButton{false};
    // Incremented before every status request.
    Observable<int> qrStatusRefreshTick{0};
    // Seconds until the next status request (2.0 down to 0.1); 0 while no poll runs.
    Observable<double> qrStatusRefreshCountdown{0.0};
    Observable<bool> isCancellingQRCode{false};
    Observable<bool> isExchangingToken{false};
    // Network error text of the sign-in page.
    Observable<std::optional<QString>> isNetErrorMessage{std::nullopt};
    // "二维码已失效，请点击刷新后重新扫码" once the shown code has expired; cleared by the next fetch.
    Observable<std::optional<QString>> qrExpiredMessage{std::nullopt};
};

} // namespace tn
