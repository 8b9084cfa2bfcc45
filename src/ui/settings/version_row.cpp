#include "ui/settings/version_row.h"

#include "core/localize.h"
#include "ui/kit/animations.h"
#include "ui/kit/symbol_button.h"
#include "ui/kit/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVariantAnimation>

#include <utility>

namespace tn {

namespace {

QLabel* rowLabel(const QString& text, QWidget* parent)
{
    return UiStyle::plainLabel(text, UiStyle::font(16), UiStyle::primary(parent), parent);
}

// A page of the row's right-hand part: its own horizontal stack, spacing 12.
QHBoxLayout* page(QStackedLayout* stack, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    stack->addWidget(widget);
    return row;
}

} // namespace

VersionRow::VersionRow(QString currentVersion, QWidget* parent)
    : QWidget(parent)
    , currentVersion_(std::move(currentVersion))
    , stack_(new QStackedLayout())
    , spin_(new QVariantAnimation(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(rowLabel(L("版本号"), this));
    row->addLayout(stack_, 1);

    QHBoxLayout* installing = page(stack_, this);
    installing->addStretch();
    installing_ = rowLabel(L("安装中..."), this);
    installing->addWidget(installing_);

    QHBoxLayout* progress = page(stack_, this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    bar_->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(0, 0, 0, 26); border: none; border-radius: 3px; }"
                                       "QProgressBar::chunk { background: rgb(0, 122, 255); border-radius: 3px; }"));
    progress->addWidget(bar_, 1, Qt::AlignVCenter);
    percent_ = rowLabel(QString(), this);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progress->addWidget(percent_);

    QHBoxLayout* check = page(stack_, this);
    check->addStretch();
    stateLabel_ = rowLabel(QString(), this);
    check->addWidget(stateLabel_);
    // The 20 px symbol with 3 px on every side for the focus ring around it; the spacing before it is
    // as much smaller, so the symbol keeps its 12 px from the text.
    check->setSpacing(12 - 3);
    button_ = new SymbolButton(QString(), 20, QColor(), this);
    button_->setFixedSize(26, 26);
    button_->setObjectName(QStringLiteral("versionButton"));
    check->addWidget(button_);
    connect(button_, &QAbstractButton::clicked, this, &VersionRow::buttonClicked);

    // One turn every 0.8 s for as long as a check runs.
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(800);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, button_, [this](const QVariant& v) { button_->setRotation(v.toDouble()); });

    setFixedHeight(std::max(std::max(bar_->sizeHint().height(), stateLabel_->sizeHint().height()) + 4, button_->height()));
    refresh();
}

// The turn stops before the button it turns goes.
VersionRow::~VersionRow()
{
    Animations::halt(spin_);
}

void VersionRow::setCheckState(const VersionCheckState& state)
{
    state_ = state;
    refresh();
}

void VersionRow::setUpdaterState(bool isInstalling, std::optional<double> downloadProgress,
                                 std::optional<qint64> unsizedBytes)
{
    isInstalling_ = isInstalling;
    progress_ = downloadProgress;
    unsizedBytes_ = unsizedBytes;
    refresh();
}

QString VersionRow::stateText() const
{
    return stateLabel_->text();
}

QString VersionRow::percentText() const
{
    return percent_->text();
}

qreal VersionRow::spinDegrees() const
{
    return button_->rotation();
}

void VersionRow::refresh()
{
    mode_ = versionRowMode(isInstalling_, progress_);
    stack_->setCurrentIndex(static_cast<int>(mode_));
    if (progress_) {
        bar_->setValue(static_cast<int>(std::clamp(*progress_, 0.0, 1.0) * 1000));
        percent_->setText(downloadProgressText(*progress_, unsizedBytes_));
        // Room for the widest figure of its kind ("100%", or the amount at the 1 GiB limit), so the bar
        // keeps its length while the figure grows.
        const QString widest = unsizedBytes_ ? downloadProgressText(0, qint64(1) << 30) : downloadProgressText(1.0, std::nullopt);
        percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance(widest));
    }
    stateLabel_->setText(versionText(state_, currentVersion_));
    QPalette p = stateLabel_->palette();
    p.setColor(QPalette::WindowText, state_.kind == VersionCheckState::downloadFailed ? UiStyle::red() : UiStyle::primary(this));
    stateLabel_->setPalette(p);
    button_->setSymbol(versionButtonImage(state_.kind));
    const bool checking = state_.kind == VersionCheckState::checking;
    if (checking && button_->hasFocus()) {
        // Disabled, the button loses the focus to the window's next widget; it takes it back when the
        // check ends, unless the focus has moved on meanwhile.
        button_->setEnabled(false);
        focusTakenBy_ = window()->focusWidget();
        returnFocus_ = true;
    }
    button_->setEnabled(!checking);
    if (!checking && std::exchange(returnFocus_, false) && window()->focusWidget() == focusTakenBy_) {
        button_->setFocus(Qt::OtherFocusReason);
    }
    if (checking && spin_->state() != QAbstractAnimation::Running) {
        spin_->start();
    } else if (!checking && spin_->state() == QAbstractAnimation::Running) {
        spin_->stop();
        button_->setRotation(0);
    }
}

} // namespace tn
