#pragma once

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace qf::test {

// An active window holding `content`, so that window shortcuts (Return) reach it.
struct ActiveWindow {
    QWidget window;
    explicit ActiveWindow(QWidget* content) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(content);
        window.resize(900, 600);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

} // namespace qf::test
