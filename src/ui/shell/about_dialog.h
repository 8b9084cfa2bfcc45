#pragma once

#include <QDialog>
#include <QVariantMap>

namespace tn {

// The About panel: the application icon, its name, "版本 <short version> (<version>)" and the credits
// ("版本更新内容" in bold, then the bullet of this version), each 12 px in the text colour.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(const QString& name, const QString& shortVersion, const QString& version, QWidget* parent = nullptr);
};

} // namespace tn
