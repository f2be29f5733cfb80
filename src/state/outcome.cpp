/*
 * Turns a stored exception into display text by rethrowing it and catching it by type.
 */
#include "state/outcome.h"

namespace qf {

QString describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

} // namespace qf
