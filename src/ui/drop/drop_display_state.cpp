/*
 * Maps each of the seven drop states to its shared look and to a name for logs. The style objects
 * are function-local statics, so each is built once, on first use, and the returned references
 * stay valid for the rest of the program.
 */
#include "ui/drop/drop_display_state.h"

namespace tn {

const DropStateStyle& DropStateStyle::of(MiniPanelDisplayState state)
{
    using S = MiniPanelDisplayState;
    using C = StyleColor;
    // All seven styles are built together on the first call; later calls only pick one by the
    // switch below.
    static const DropStateStyle waiting{"拖动文件到这里，然后问Orvik", "Vector", C::secondary, C::faintWhite};
    static const DropStateStyle hovering{"松开鼠标，发送给Orvik", "Vector", C::accent, C::accent};
    static const DropStateStyle sending{"正在发送给Orvik", "Vector", C::orange, C::orange};
    static const DropStateStyle success{"发送成功，向Orvik提问吧", "send_success", C::green, C::green};
    static const DropStateStyle failed{"好像没成功，重新试试？", "send_failed", C::red, C::red};
    static const DropStateStyle unsupported{"暂不支持此文件格式", "exclamationmark.circle.fill", C::orange, C::orange};
    static const DropStateStyle busy{"请等待上一份文件传输完成", "exclamationmark.circle.fill", C::orange, C::orange};
    switch (state) {
    case S::waitingForDrop: return waiting;
    case S::hovering: return hovering;
    case S::sending: return sending;
    case S::success: return success;
    case S::failed: return failed;
    case S::unsupportedFormat: return unsupported;
    case S::busy: return busy;
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; it then
    // looks like the waiting state.
    return waiting;
}

bool isSymbolName(const QString& name)
{
    // Any dot counts: "Vector" and "send_success" are images, "exclamationmark.circle.fill" is a
    // symbol.
    return name.contains(QLatin1Char('.'));
}

const char* stateName(MiniPanelDisplayState state)
{
    using S = MiniPanelDisplayState;
    switch (state) {
    case S::waitingForDrop: return "waitingForDrop";
    case S::hovering: return "hovering";
    case S::sending: return "sending";
    case S::success: return "success";
    case S::failed: return "failed";
    case S::unsupportedFormat: return "unsupportedFormat";
    case S::busy: return "busy";
    }
    // Like the style table, this return serves only values outside the enumerators.
    return "?";
}

} // namespace tn
