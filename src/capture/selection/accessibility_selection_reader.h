#pragma once

#include "capture/selection/selected_text_reader.h"
#include "core/durations.h"
#include "platform/active_app_provider.h"
#include "platform/ax_element.h"

#include <QSet>
#include <QString>

#include <optional>

namespace tn {

class Scheduler;

// The bounds of one accessibility read.
struct AccessibilityReadConfig {
    int maxWebAreaDepth = 12;      // levels 0 to 12 are examined
    int maxWebAreaElements = 800;  // per window tree
    Ms budget{300};                // for the whole read
};

// Reads the selection through the accessibility tree of the active application: first the focused
// element and its ancestors, then, in browsers, the web area of its windows. Does nothing while the
// desktop's accessibility bus is off. Password fields are refused, never read. Every walk is bounded
// (depth, element count, visited sets, duplicate windows skipped) and the whole read stops once its time
// budget is spent, so a slow application cannot hold the main thread for long. Main thread only.
class AccessibilitySelectionReader final : public SelectedTextReader {
public:
    using Config = AccessibilityReadConfig;

    // desktop, activeApp and clock (for its nowMs) outlive the reader.
    AccessibilitySelectionReader(AxDesktop& desktop, const ActiveAppProvider& activeApp, const Scheduler& clock,
                                 Config config = {});

    // The read, on the main thread within the budget.
    Result readNow();
    void read(Done done) override { done(readNow()); }

    // Browser processes already asked to expose their web tree; kept for the reader's lifetime.
    const QSet<qint64>& enhancedUIEnabledPIDs() const { return enhancedUIEnabledPIDs_; }

private:
    bool outOfTime();
    AxElementPtr focusedElementForSelection(const std::optional<ActiveApp>& app);
    bool isInSupportedTextContext(const AxElementPtr& element);
    std::optional<QString> readTextFromElementOrAncestors(const AxElementPtr& element);
    std::optional<QString> readSelectedTextAttributes(const AxElement& element);
    std::optional<QString> readStringForSelectedRanges(const AxElement& element);
    std::optional<QString> readSelectionFromWebArea(const std::optional<ActiveApp>& app);
    void enableEnhancedUserInterface(AxElement& application, qint64 pid);
    AxElementPtr findWebArea(const AxElementPtr& element, int depth, int& count, QSet<QString>& visited);

    AxDesktop& desktop_;
    const ActiveAppProvider& activeApp_;
    const Scheduler& clock_;
    Config config_;
    QSet<qint64> enhancedUIEnabledPIDs_;
    qint64 deadline_ = 0;
    bool budgetLogged_ = false;
};

// The part of text that range covers, counted in code points; none unless the range is non-empty and lies
// within the text.
std::optional<QString> textInCodePointRange(const QString& text, const AxTextRange& range);

} // namespace tn
