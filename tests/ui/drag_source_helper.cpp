// A program that drags a file, as a file manager would: a small window that starts a drag of the file
// named on the command line when the left button is pressed and moved on it. Used by the tests of
// the drop panel. Prints "ready" once its window is on screen and "done <action>" after the drag, and
// quits a few seconds later.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QString path) : path_(std::move(path)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override { pressAt_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton) || dragging_
            || (event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        dragging_ = true;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(path_)});
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("done %d\n", int(action));
        std::fflush(stdout);
        // The target fetches the data after the drop: stay a while to answer, as a file manager would.
        QTimer::singleShot(5000, qApp, &QApplication::quit);
    }

private:
    QString path_;
    QPoint pressAt_;
    bool dragging_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    DragSource source(QString::fromLocal8Bit(argv[1]));
    source.setWindowTitle(QStringLiteral("drag-source"));
    source.setGeometry(40, 40, 200, 150);
    source.show();
    QTimer::singleShot(200, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
