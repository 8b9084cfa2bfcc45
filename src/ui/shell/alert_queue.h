#pragma once

#include <QString>

#include <deque>

namespace tn {

// The main window's one alert, as a queue: a message that arrives while another is shown waits for its
// turn, in order, so none is lost. A fatal alert (quitAfter) keeps its flag whatever arrives after it,
// and dismissing it ends the application. Pure logic; main thread only.
class AlertQueue {
public:
    struct Alert {
        QString title;
        QString message;
        bool quitAfter = false;
        bool operator==(const Alert&) const = default;
    };

    // Queues the alert. True when it is shown at once (nothing was shown).
    bool push(Alert alert);
    // The alert shown now; null when none.
    const Alert* current() const { return alerts_.empty() ? nullptr : &alerts_.front(); }
    // The shown alert was dismissed, by its button or in any other way. True when the application should
    // now quit (the dismissed alert was fatal); the alerts behind it are then dropped.
    bool dismiss();

    bool isEmpty() const { return alerts_.empty(); }
    size_t size() const { return alerts_.size(); }

private:
    std::deque<Alert> alerts_;
};

} // namespace tn
