#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace tn {

class ImageLoader;

// A round avatar: the image at an address, filling the circle; until it has loaded, or when it cannot
// be loaded, a light grey circle with a grey person symbol inset on every side.
class AvatarView : public QWidget {
    Q_OBJECT
public:
    AvatarView(int side, int placeholderInset, ImageLoader* loader, QWidget* parent = nullptr);

    // Loads the avatar of the address (http or https only); an empty or other address shows the
    // placeholder without a request. The same address again changes nothing.
    void setAddress(const QString& address);
    QString address() const { return address_; }
    bool showsImage() const { return !image_.isNull(); }

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int side_;
    int inset_;
    ImageLoader* loader_;
    QString address_;
    QImage image_;
};

} // namespace tn
