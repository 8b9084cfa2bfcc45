#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace tn {

// Shows one of the application's images or symbols at a fixed size, drawn at the screen's scale.
class AssetView : public QWidget {
    Q_OBJECT
public:
    AssetView(const QString& name, QSize size, QColor color = Qt::black, QWidget* parent = nullptr);

    void setName(const QString& name);
    void setColor(const QColor& color);
    QString name() const { return name_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QColor color_;
};

} // namespace tn
