#include "app/main_window.h"

#include "app/updater.h"
#include "qf/config.h"

#include "provisioning/provisioning_runs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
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

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* open =
        file->addAction(QStringLiteral("&New Window"), this, [this] { commands_.newWindow(); });
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    QAction* close = file->addAction(QStringLiteral("&Close Window"), this, &QWidget::close);
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("&Quit"), this, [this] { commands_.quit(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* check = help->addAction(QStringLiteral("Check for &Updates…"), this,
                                     [&updater] { updater.checkForUpdates(); });
    // The updater starts once launching has finished, after the first window exists: the menu
    // looks again each time it opens.
    const auto offerCheck = [check, &updater] {
        check->setVisible(updater.controller() != nullptr);
    };
    offerCheck();
    connect(help, &QMenu::aboutToShow, check, offerCheck);
    help->addAction(QStringLiteral("&About Quill Fern"), this, [this] {
        QMessageBox::about(this, QStringLiteral("About Quill Fern"),
                           QStringLiteral("<b>Quill Fern</b> %1<br><br>From an idea to a "
                                          "ready-to-code project with a safe AWS setup.")
                               .arg(QString::fromUtf8(config::kApplicationVersion)));
    });

    // Sized once the menu bar is in: its height counts towards the minimum.
    resize(initialSize(kPreferredSize, minimumSizeHint(),
                       screen() ? screen()->availableGeometry().size() : kPreferredSize));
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

QSize MainWindow::initialSize(QSize preferred, QSize minimum, QSize available) {
    // The minimum wins over a smaller screen: the content cannot be laid out any smaller.
    return preferred.boundedTo(available).expandedTo(minimum);
}

} // namespace qf
