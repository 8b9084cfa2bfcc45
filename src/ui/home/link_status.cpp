/*
 * Maps the four link flags to the pill's text key, symbol and tone, and picks which static list of
 * tip pages the carousel shows; both functions depend only on their arguments.
 */
#include "ui/home/link_status.h"

namespace tn {

LinkStatus LinkStatus::of(bool networkReachable, bool lanClientConnected, bool gatewayConnected, bool phoneOnline)
{
    // The order of the checks decides: with no network the pill reads idle even while a LAN flag
    // is still set.
    if (!networkReachable) {
        return {"网络不可用", "exclamationmark.circle.fill", Tone::idle};
    }
    if (lanClientConnected) {
        return {"使用局域网与手机信息同步中...", "checkmark.circle.fill", Tone::synced};
    }
    // The gateway alone is not enough for the synced tone; the phone must also be online, although
    // pagesFor ignores phoneOnline.
    if (gatewayConnected && phoneOnline) {
        return {"使用网络与手机信息同步中...", "checkmark.circle.fill", Tone::synced};
    }
    return {"已断开与手机的通讯", "exclamationmark.circle.fill", Tone::idle};
}

const QList<TipPage>& TipPage::pagesFor(bool lanClientConnected, bool gatewayConnected)
{
    // These function-local statics are built once, on the first call, so the returned reference
    // stays valid for callers to keep.
    static const QList<TipPage> connected{
        {"img-connect-tips-1", "复制一段文案，然后直接问Orvik"},
        {"img-connect-tips-2", "选中一段文案，然后直接问Orvik", true,
         "*部分文档和应用因设有保护机制，Orvik无法获取选中文字，请截图发送。"},
        {"img-connect-tips-3", "截一张图，然后直接问Orvik"},
        {"img-connect-tips-4", "拖动一个文件，然后直接问Orvik", false, "*当前仅支持PDF、PPT、Word格式1G以内文档"},
    };
    static const QList<TipPage> disconnected{
        {"img-disconnect-tips-1", "手机端唤醒Orvik后将自动建立通讯"},
        {"img-disconnect-tips-2", "手机和电脑在同一局域网络下，通讯会更快捷"},
        {"img-disconnect-tips-3", "如果通讯断开，请检查手机与电脑是否登录相同账号"},
    };
    return (lanClientConnected || gatewayConnected) ? connected : disconnected;
}

} // namespace tn
