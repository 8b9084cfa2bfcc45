/*
 * Builds the fixed-size About dialog: a 64 × 64 application icon, the name in bold 15, a "版本 short
 * (build)" line and a left-aligned credits block, then one default button that accepts. Every text
 * goes through the local label helper, so each is plain text, word-wrapped and exactly 300 px
 * wide.
 */
#include "ui/shell/about_dialog.h"

#include "core/localize.h"
#include "ui/kit/asset_view.h"
#include "ui/kit/assets.h"
#include "ui/kit/ui_style.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tn {

namespace {
constexpr int kIconSide = 64;
constexpr int kWidth = 300;

// Plain text keeps markup in a name or version from being rendered, and the fixed width makes
// wrapping, and so the dialog's height, depend only on the text.
QLabel* label(const QString& text, const QFont& font, QWidget* parent, Qt::Alignment alignment = Qt::AlignHCenter)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setWordWrap(true);
    l->setAlignment(alignment);
    l->setFixedWidth(kWidth);
    return l;
}
} // namespace

AboutDialog::AboutDialog(const QString& name, const QString& shortVersion, const QString& version, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(L("关于 ") + name);

    auto* icon = new AssetView(QString::fromLatin1(Assets::AppIcon), QSize(kIconSide, kIconSide), Qt::black, this);

    auto* credits = new QVBoxLayout();
    credits->setSpacing(4);
    credits->addWidget(label(L("版本更新内容"), UiStyle::font(12, QFont::Bold), this, Qt::AlignLeft));
    credits->addWidget(label(QStringLiteral("• ") + L("优化浏览器选中文字发送到手机的功能,不会污染系统剪贴板,也不会和系统抢焦点"),
                             UiStyle::font(12), this, Qt::AlignLeft));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(L("确定"), QDialogButtonBox::AcceptRole)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(6);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(6);
    layout->addWidget(label(name, UiStyle::font(15, QFont::Bold), this));
    layout->addWidget(label(L("版本 ") + shortVersion + QStringLiteral(" (") + version + QLatin1Char(')'), UiStyle::font(12), this));
    layout->addSpacing(12);
    layout->addLayout(credits);
    layout->addSpacing(12);
    layout->addWidget(buttons);
    // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it and it
    // grows with the wrapped texts.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace tn
