// The program entry: hardens the process, starts Qt, wires the application and opens its window.

#include "app/quillfern_app.h"
#include "qf/config.h"

#include <QApplication>
#include <QTimer>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

// The process holds administrator keys and tokens: no core dump may write them to disk, and
// no other process of the user may attach to read them.
void hardenProcess() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace

int main(int argc, char* argv[]) {
    hardenProcess();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(qf::config::kApplicationName));
    QApplication::setApplicationDisplayName(QString::fromUtf8(qf::config::kApplicationName));
    QApplication::setApplicationVersion(QString::fromUtf8(qf::config::kApplicationVersion));
    QApplication::setDesktopFileName(QString::fromUtf8(qf::config::kApplicationId));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/application/dev.quillfern.QuillFern.svg")));
    QApplication::setQuitOnLastWindowClosed(
        qf::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    qf::QuillfernApp app;
    app.newWindow();
    QTimer::singleShot(0, &app, [&app] { app.applicationDidFinishLaunching(); });
    const int status = QApplication::exec();
    app.shutdown();
    return status;
}
