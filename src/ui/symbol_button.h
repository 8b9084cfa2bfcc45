#pragma once

#include "ui/hover_button.h"

#include <QColor>

namespace tn {

// A plain button that is only a symbol of the application's set, drawn at symbolSize in the middle of
// the button; it dims while pressed.
class SymbolButton : public HoverButton {
    Q_OBJECT
public:
    SymbolButton(const QString& symbol, int symbolSize, QColor color, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int symbolSize_;
    QColor color_;
};

} // namespace tn
