#pragma once

#include "updater/update_presentation.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QStackedLayout;
class QVariantAnimation;

namespace tn {

class SymbolButton;

// The version row of the settings page: "版本号", then what applies first — "安装中..." while the
// updater installs, the download's progress bar and percentage while it downloads (the amount received
// while the size is unknown), else the check state's text and its 20 × 20 button (disabled and turning
// while a check runs; a focused button gets the focus back when the check ends). Main thread only.
class VersionRow : public QWidget {
    Q_OBJECT
public:
    explicit VersionRow(QString currentVersion, QWidget* parent = nullptr);
    ~VersionRow() override;

    void setCheckState(const VersionCheckState& state);
    void setUpdaterState(bool isInstalling, std::optional<double> downloadProgress,
                         std::optional<qint64> unsizedBytes = std::nullopt);

    VersionRowMode mode() const { return mode_; }
    QString stateText() const;
    QString percentText() const;
    SymbolButton* button() const { return button_; }
    // The button's turn in degrees: growing while a check runs, 0 otherwise.
    qreal spinDegrees() const;

signals:
    void buttonClicked();

private:
    void refresh();

    QString currentVersion_;
    VersionCheckState state_;
    bool isInstalling_ = false;
    std::optional<double> progress_;
    std::optional<qint64> unsizedBytes_;
    VersionRowMode mode_ = VersionRowMode::CheckState;

    QStackedLayout* stack_;
    QLabel* installing_;
    QProgressBar* bar_;
    QLabel* percent_;
    QLabel* stateLabel_;
    SymbolButton* button_;
    QVariantAnimation* spin_;
    // The focus the button had when a check disabled it, and where it went then.
    bool returnFocus_ = false;
    QPointer<QWidget> focusTakenBy_;
};

} // namespace tn
