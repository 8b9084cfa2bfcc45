#include "platform/linux/atspi_accessibility.h"

#include "core/app_logger.h"
#include "platform/linux/log_categories.h"

// GLib's headers use "signals" as a member name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>
#include <vector>

namespace tn {

namespace {

// No tree walk uses more; a node with thousands of children (a long list) is cut here.
constexpr int kMaxChildren = 1000;
constexpr int kMaxSelections = 16;

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object) {
            g_object_unref(object);
        }
    }
};
using AccessiblePtr = std::unique_ptr<AtspiAccessible, GObjectUnref>;
using TextPtr = std::unique_ptr<AtspiText, GObjectUnref>;
using StateSetPtr = std::unique_ptr<AtspiStateSet, GObjectUnref>;

// Every failed call answers "nothing"; the error itself carries nothing we act on.
class Error {
public:
    ~Error() { clear(); }
    GError** out()
    {
        clear();
        return &error_;
    }
    bool failed() const { return error_ != nullptr; }

private:
    void clear()
    {
        if (error_) {
            g_error_free(error_);
            error_ = nullptr;
        }
    }
    GError* error_ = nullptr;
};

QString takeString(gchar* text)
{
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    const StateSetPtr states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

qint64 processId(AtspiAccessible* accessible)
{
    Error error;
    const guint pid = atspi_accessible_get_process_id(accessible, error.out());
    return error.failed() ? 0 : qint64(pid);
}

std::vector<AccessiblePtr> childrenOf(AtspiAccessible* accessible)
{
    std::vector<AccessiblePtr> children;
    Error error;
    const int count = std::min(atspi_accessible_get_child_count(accessible, error.out()), kMaxChildren);
    for (int i = 0; !error.failed() && i < count; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, error.out())) {
            children.emplace_back(child);
        }
    }
    return children;
}

class AtspiElement final : public AxElement {
public:
    explicit AtspiElement(AccessiblePtr accessible) : accessible_(std::move(accessible)) {}

    static AxElementPtr wrap(AtspiAccessible* accessible)
    {
        return accessible ? std::make_shared<AtspiElement>(AccessiblePtr(accessible)) : nullptr;
    }

    QString identity() const override
    {
        const AtspiObject* object = ATSPI_OBJECT(accessible_.get());
        const char* busName = object->app ? object->app->bus_name : "";
        return QString::fromUtf8(busName) + QLatin1Char(':') + QString::fromUtf8(object->path);
    }

    AxRole role() const override
    {
        switch (atspiRole()) {
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_TERMINAL:
            return AxRole::TextArea;
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_EDITBAR:
        case ATSPI_ROLE_PASSWORD_TEXT:
            return AxRole::TextField;
        case ATSPI_ROLE_COMBO_BOX:
            return AxRole::ComboBox;
        case ATSPI_ROLE_DOCUMENT_WEB:
            return AxRole::WebArea;
        default:
            return AxRole::Other;
        }
    }

    bool isSecret() const override { return atspiRole() == ATSPI_ROLE_PASSWORD_TEXT; }

    AxElementPtr parent() const override
    {
        Error error;
        return wrap(atspi_accessible_get_parent(accessible_.get(), error.out()));
    }

    std::vector<AxElementPtr> children() const override
    {
        std::vector<AxElementPtr> out;
        for (AccessiblePtr& child : childrenOf(accessible_.get())) {
            out.push_back(std::make_shared<AtspiElement>(std::move(child)));
        }
        return out;
    }

    std::vector<AxTextRange> selectedTextRanges() const override
    {
        std::vector<AxTextRange> ranges;
        const TextPtr text = textInterface();
        if (!text) {
            return ranges;
        }
        Error error;
        const int count = std::min(atspi_text_get_n_selections(text.get(), error.out()), kMaxSelections);
        for (int i = 0; !error.failed() && i < count; ++i) {
            if (AtspiRange* range = atspi_text_get_selection(text.get(), i, error.out())) {
                if (range->end_offset > range->start_offset) {
                    ranges.push_back({range->start_offset, range->end_offset - range->start_offset});
                }
                g_free(range);
            }
        }
        return ranges;
    }

    std::optional<AxTextRange> selectedTextRange() const override
    {
        const std::vector<AxTextRange> ranges = selectedTextRanges();
        return ranges.empty() ? std::nullopt : std::optional<AxTextRange>(ranges.front());
    }

    std::optional<QString> stringForRange(const AxTextRange& range) const override
    {
        if (range.start < 0 || range.length < 0 || range.start + range.length > G_MAXINT) {
            return std::nullopt;
        }
        return textBetween(gint(range.start), gint(range.start + range.length));
    }

    std::optional<QString> value() const override { return textBetween(0, -1); }

    AxElementPtr focusedWindow() const override
    {
        for (AccessiblePtr& child : childrenOf(accessible_.get())) {
            if (hasState(child.get(), ATSPI_STATE_ACTIVE)) {
                return std::make_shared<AtspiElement>(std::move(child));
            }
        }
        return nullptr;
    }

    std::vector<AxElementPtr> windows() const override { return children(); }

private:
    AtspiRole atspiRole() const
    {
        if (!role_) {
            Error error;
            const AtspiRole role = atspi_accessible_get_role(accessible_.get(), error.out());
            role_ = error.failed() ? ATSPI_ROLE_INVALID : role;
        }
        return *role_;
    }

    TextPtr textInterface() const
    {
        // Never read a password entry, whatever asks.
        return isSecret() ? nullptr : TextPtr(atspi_accessible_get_text_iface(accessible_.get()));
    }

    std::optional<QString> textBetween(gint start, gint end) const
    {
        const TextPtr text = textInterface();
        if (!text) {
            return std::nullopt;
        }
        Error error;
        gchar* chars = atspi_text_get_text(text.get(), start, end, error.out());
        if (error.failed() || !chars) {
            g_free(chars);
            return std::nullopt;
        }
        return takeString(chars);
    }

    AccessiblePtr accessible_;
    mutable std::optional<AtspiRole> role_;
};

} // namespace

struct AtspiDesktop::Bus {
    AtspiEventListener* listener = nullptr;
    AccessiblePtr lastFocused;

    static void onFocusEvent(AtspiEvent* event, void* data)
    {
        auto* bus = static_cast<Bus*>(data);
        if (event->source && event->detail1 == 1) {
            bus->lastFocused.reset(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    ~Bus()
    {
        if (listener) {
            atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
            g_object_unref(listener);
        }
    }
};

AtspiDesktop::AtspiDesktop()
    : AtspiDesktop(Config{})
{
}

AtspiDesktop::AtspiDesktop(Config config)
    : config_(config)
{
}

AtspiDesktop::~AtspiDesktop() = default;

bool AtspiDesktop::isEnabled() const
{
    // A plain message rather than QDBusInterface, which would introspect first without our time-out.
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, config_.callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool AtspiDesktop::connectBus()
{
    if (bus_) {
        return true;
    }
    if (atspi_init() > 1) {
        logWarn(LogCategory::SelectionInput, QStringLiteral("无法连接辅助功能总线，改用 PRIMARY 选区"));
        return false;
    }
    atspi_set_timeout(config_.callTimeoutMs, config_.callTimeoutMs * 10);
    bus_ = std::make_unique<Bus>();
    bus_->listener = atspi_event_listener_new(&Bus::onFocusEvent, bus_.get(), nullptr);
    Error error;
    atspi_event_listener_register(bus_->listener, "object:state-changed:focused", error.out());
    return true;
}

namespace {

AccessiblePtr applicationOf(qint64 pid)
{
    const AccessiblePtr desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    for (AccessiblePtr& app : childrenOf(desktop.get())) {
        if (processId(app.get()) == pid) {
            return std::move(app);
        }
    }
    return nullptr;
}

} // namespace

AxElementPtr AtspiDesktop::applicationElement(qint64 pid)
{
    if (pid < 1 || !connectBus()) {
        return nullptr;
    }
    AccessiblePtr app = applicationOf(pid);
    return app ? std::make_shared<AtspiElement>(std::move(app)) : nullptr;
}

AxElementPtr AtspiDesktop::focusedElement(qint64 pid)
{
    if (!connectBus()) {
        return nullptr;
    }
    AtspiAccessible* last = bus_->lastFocused.get();
    if (last && (pid == 0 || processId(last) == pid) && hasState(last, ATSPI_STATE_FOCUSED)) {
        return AtspiElement::wrap(static_cast<AtspiAccessible*>(g_object_ref(last)));
    }
    if (pid < 1) {
        return nullptr;
    }
    // No focus event named one (the application had the focus before we listened): search its active
    // window breadth first, within a bound.
    const AccessiblePtr app = applicationOf(pid);
    if (!app) {
        return nullptr;
    }
    const size_t limit = size_t(std::max(config_.maxFocusSearchElements, 1));
    std::vector<AccessiblePtr> queue;
    for (AccessiblePtr& window : childrenOf(app.get())) {
        if (hasState(window.get(), ATSPI_STATE_ACTIVE)) {
            queue.push_back(std::move(window));
            break;
        }
    }
    for (size_t i = 0; i < queue.size(); ++i) {
        if (hasState(queue[i].get(), ATSPI_STATE_FOCUSED)) {
            return std::make_shared<AtspiElement>(std::move(queue[i]));
        }
        for (AccessiblePtr& child : childrenOf(queue[i].get())) {
            if (queue.size() >= limit) {
                break;
            }
            queue.push_back(std::move(child));
        }
    }
    return nullptr;
}

} // namespace tn
