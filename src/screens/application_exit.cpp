/*
 * Sends quit requests either to QCoreApplication::quit() or to a replacement quitter kept in a
 * function-local static.
 */
#include "screens/application_exit.h"

#include <QCoreApplication>

#include <utility>

namespace qf {

namespace {
ApplicationExit::Quitter& replacedQuitter() {
    static ApplicationExit::Quitter quitter;
    return quitter;
}
} // namespace

void ApplicationExit::quit() {
    // An empty std::function tests false, so an empty quitter falls back to the real quit.
    if (const auto& quitter = replacedQuitter()) {
        quitter();
    } else {
        QCoreApplication::quit();
    }
}

ApplicationExit::Quitter ApplicationExit::setQuitter(Quitter quitter) {
    // Returns the previous quitter so a test can put it back afterwards.
    return std::exchange(replacedQuitter(), std::move(quitter));
}

} // namespace qf
