// The floor for the start-up benchmark: the least a Qt Widgets program does to show a window of
// the product's size with a painted background.

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class FloorWindow : public QWidget {
public:
    FloorWindow() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle(QStringLiteral("Floor"));
        resize(960, 680);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    FloorWindow window;
    window.show();
    return QApplication::exec();
}
