#pragma once

#include <QWidget>

namespace tn {

// The document manager window "文档管理" (600 × 500).
class DocumentManagerWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* Title = "文档管理";
    explicit DocumentManagerWindow(QWidget* parent = nullptr);
};

} // namespace tn
