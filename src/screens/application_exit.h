#pragma once

#include <functional>

namespace qf {

// Quitting the application from a screen. Tests record the request instead of ending the test
// program.
class ApplicationExit {
public:
    using Quitter = std::function<void()>;

    // Ends the application's event loop (QCoreApplication::quit).
    static void quit();

    // For tests: every later quit() calls `quitter` instead. Empty restores the real quit.
    // Gives the quitter it replaces.
    static Quitter setQuitter(Quitter quitter);
};

} // namespace qf
