// A window for the accessibility test: a line edit with part of its text selected, or a password field
// with all of it selected ("password" as the argument). Prints "ready" once the selection is made.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool password = argc > 1 && QByteArray(argv[1]) == "password";
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(QStringLiteral("hello wörld 😀 end"));
    auto* secret = new QLineEdit(QStringLiteral("hunter2"));
    secret->setEchoMode(QLineEdit::Password);
    layout->addWidget(edit);
    layout->addWidget(secret);
    window.show();
    QTimer::singleShot(200, &window, [&] {
        QLineEdit* field = password ? secret : edit;
        window.activateWindow(); // no window manager here to do it
        field->setFocus();
        if (password) {
            secret->selectAll();
        } else {
            edit->setSelection(6, 8); // "wörld 😀": 8 UTF-16 units, 7 code points
        }
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
