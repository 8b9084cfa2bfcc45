#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace tn {

class ImageLoader;

// A round avatar: the image at an address, filling the circle; until it has loaded, or when it cannot
// be loaded, a placeholder: a light grey circle with a grey person symbol inset on every side, or an
// image of the application filling the circle in the tertiary text colour.
class AvatarView : public QWidget {
    Q_OBJECT
public:
    // The grey circle with the person symbol inset by placeholderInset.
    AvatarView(int side, int placeholderInset, ImageLoader* loader, QWidget* parent = nullptr);
    // The image of this name (Assets) as placeholder.
    AvatarView(int side, QString placeholderImage, ImageLoader* loader, QWidget* parent = nullptr);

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
    int inset_ = 0;
    QString placeholderImage_;
    ImageLoader* loader_;
    QString address_;
    QImage image_;
};

} // namespace tn
