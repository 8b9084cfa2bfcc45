#pragma once

#include "ui/kit/hover_button.h"

#include <QColor>

namespace tn {

// A plain button that is only a symbol or image of the application's set, drawn at symbolSize in the
// middle of the button and turned by its rotation about the centre; it dims while pressed.
class SymbolButton : public HoverButton {
    Q_OBJECT
public:
    SymbolButton(const QString& symbol, int symbolSize, QColor color, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    qreal rotation() const { return rotation_; }
    void setRotation(qreal degrees);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int symbolSize_;
    QColor color_;
    qreal rotation_ = 0;
};

} // namespace tn
