#pragma once

#include "platform/ax_element.h"

#include <QMap>

#include <functional>
#include <memory>

namespace tn::test {

// One element of a scripted accessibility tree. Parents are weak (a test may wire a cycle); the test keeps
// every node alive. stringForRange cuts value by code points, as the accessibility bus does.
class FakeAxElement final : public AxElement, public std::enable_shared_from_this<FakeAxElement> {
public:
    static std::shared_ptr<FakeAxElement> make(const QString& name, AxRole role = AxRole::Other)
    {
        auto element = std::make_shared<FakeAxElement>();
        element->name = name;
        element->axRole = role;
        return element;
    }
    // Appends child and makes this its parent; returns child.
    std::shared_ptr<FakeAxElement> add(std::shared_ptr<FakeAxElement> child)
    {
        child->parentElement = shared_from_this();
        kids.push_back(child);
        return child;
    }

    QString name;
    AxRole axRole = AxRole::Other;
    bool secret = false;
    std::weak_ptr<AxElement> parentElement;
    std::vector<AxElementPtr> kids;
    std::optional<QString> selected;
    std::vector<AxTextRange> ranges;
    std::optional<AxTextRange> range;
    std::optional<QString> text;
    std::optional<QString> markerText;
    bool answersStringForRange = true;
    AxElementPtr focusedWin;
    std::vector<AxElementPtr> wins;

    mutable int childrenCalls = 0;
    mutable int textReads = 0;
    int enhancedCalls = 0;
    // Called on every parent or children query (e.g. to let a fake clock run).
    std::function<void()> onQuery;

    QString identity() const override { return name; }
    AxRole role() const override { return axRole; }
    bool isSecret() const override { return secret; }
    AxElementPtr parent() const override
    {
        query();
        return parentElement.lock();
    }
    std::vector<AxElementPtr> children() const override
    {
        query();
        ++childrenCalls;
        return kids;
    }
    std::optional<QString> selectedText() const override
    {
        ++textReads;
        return selected;
    }
    std::vector<AxTextRange> selectedTextRanges() const override
    {
        ++textReads;
        return ranges;
    }
    std::optional<AxTextRange> selectedTextRange() const override { return range; }
    std::optional<QString> stringForRange(const AxTextRange& r) const override
    {
        ++textReads;
        if (!text || !answersStringForRange) {
            return std::nullopt;
        }
        const QList<uint> points = text->toUcs4();
        if (r.start < 0 || r.length < 0 || r.start + r.length > points.size()) {
            return std::nullopt;
        }
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + r.start), r.length);
    }
    std::optional<QString> value() const override
    {
        ++textReads;
        return text;
    }
    std::optional<QString> selectedTextMarkerRangeString() const override { return markerText; }
    AxElementPtr focusedWindow() const override { return focusedWin; }
    std::vector<AxElementPtr> windows() const override { return wins; }
    void setEnhancedUserInterface() override { ++enhancedCalls; }

private:
    void query() const
    {
        if (onQuery) {
            onQuery();
        }
    }
};

// The desktop of a scripted tree: one focused element, application elements by process id.
class FakeAxDesktop final : public AxDesktop {
public:
    bool enabled = true;
    AxElementPtr focused;
    QMap<qint64, AxElementPtr> applications;
    int focusedQueries = 0;

    bool isEnabled() const override { return enabled; }
    AxElementPtr focusedElement(qint64) override
    {
        ++focusedQueries;
        return focused;
    }
    AxElementPtr applicationElement(qint64 pid) override { return applications.value(pid); }
};

} // namespace tn::test
