/*
 * Builds a modal alert: an icon beside two stacked plain-text labels, with a right-aligned default
 * button that accepts. The labels and button are made in the initializer list, so setContent,
 * message and informative can use them on any instance; setContent then cuts long texts, hides an
 * empty informative label and puts focus on the button.
 */
#include "ui/shell/alert_dialog.h"

#include "core/localize.h"
#include "ui/kit/asset_view.h"
#include "ui/kit/assets.h"
#include "ui/kit/ui_style.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tn {

namespace {
constexpr int kIconSide = 48;
constexpr int kTextMinWidth = 260;
constexpr int kTextMaxWidth = 400;
// Longer texts (a service's whole answer, say) are cut: the box must fit on the screen.
constexpr qsizetype kMaxShownChars = 800;
} // namespace

AlertDialog::AlertDialog(QWidget* parent)
    : QDialog(parent)
    , message_(new QLabel(this))
    , informative_(new QLabel(this))
    , ok_(new QPushButton(L("确定"), this))
{
    setWindowTitle(QApplication::applicationDisplayName());
    setModal(true);

    auto* icon = new AssetView(QString::fromLatin1(Assets::AppIcon), QSize(kIconSide, kIconSide), Qt::black, this);

    // Both labels follow the same rules: plain text, wrapping between 260 and 400 px, and
    // selection by mouse or keyboard so the text can be copied.
    for (QLabel* label : {message_, informative_}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setMinimumWidth(kTextMinWidth);
        label->setMaximumWidth(kTextMaxWidth);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    message_->setFont(UiStyle::font(14, QFont::DemiBold));
    informative_->setFont(UiStyle::font(13));

    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    ok_->setMinimumWidth(88);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(6);
    texts->addWidget(message_);
    texts->addWidget(informative_);
    auto* body = new QHBoxLayout();
    body->setSpacing(16);
    body->addWidget(icon, 0, Qt::AlignTop);
    body->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(18);
    layout->addLayout(body);
    layout->addLayout(buttons);
    // SetFixedSize makes the dialog follow its content's size hint, so it shrinks or grows each
    // time setContent changes the texts.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void AlertDialog::setContent(const QString& message, const QString& informative)
{
    // A 900-character text becomes its first 800 characters plus "…"; one of exactly 800
    // characters is kept whole.
    const auto cut = [](const QString& text) {
        return text.size() > kMaxShownChars ? text.left(kMaxShownChars) + QStringLiteral("…") : text;
    };
    message_->setText(cut(message));
    informative_->setText(cut(informative));
    // Tested on the uncut input; an empty informative text hides its label, so no blank gap stays
    // between the message and the button.
    informative_->setVisible(!informative.isEmpty());
    ok_->setFocus();
}

QString AlertDialog::message() const
{
    return message_->text();
}

QString AlertDialog::informative() const
{
    return informative_->text();
}

} // namespace tn
