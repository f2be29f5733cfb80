#include "app/main_window.h"

#include "app/updater.h"
#include "qf/config.h"

#include "provisioning/provisioning_runs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

namespace qf {

MainWindow::MainWindow(AppState& app, RootView::ScreenFactory screens,
                       const UpdaterController& updater, Commands commands, QWidget* parent)
    : QMainWindow(parent)
    , root_(new RootView(app, std::move(screens), this))
    , commands_(std::move(commands)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(config::kApplicationName));
    setCentralWidget(root_);
    // The content cannot be laid out smaller; the window follows it.
    root_->setMinimumSize(kMinimumSize);
    resize(960, 680);

    QMenu* application = menuBar()->addMenu(QStringLiteral("Quill Fern"));
    application->addAction(QStringLiteral("About Quill Fern"), this, [this] {
        QMessageBox::about(this, QStringLiteral("About Quill Fern"),
                           QStringLiteral("<b>Quill Fern</b> %1<br><br>From an idea to a "
                                          "ready-to-code project with a safe AWS setup.")
                               .arg(QString::fromUtf8(config::kApplicationVersion)));
    });
    application->addAction(QStringLiteral("Check for Updates…"), this,
                           [&updater] { updater.checkForUpdates(); });
    application->addSeparator();
    QAction* quit =
        application->addAction(QStringLiteral("Quit"), this, [this] { commands_.quit(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    QAction* open =
        file->addAction(QStringLiteral("New Window"), this, [this] { commands_.newWindow(); });
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    QAction* close = file->addAction(QStringLiteral("Close Window"), this, &QWidget::close);
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
}

void MainWindow::showQuitting(const QString& notice) {
    root_->setEnabled(false);
    statusBar()->showMessage(notice);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        open += qobject_cast<MainWindow*>(widget) != nullptr && widget->isVisible() ? 1 : 0;
    }
    // The last window goes only once no run is left: the application quits with it.
    if (open <= 1 && ProvisioningRuns::active() > 0) {
        event->ignore();
        commands_.quit();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace qf
