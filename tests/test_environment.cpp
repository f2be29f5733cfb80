// Applies the NAME=VALUE lines a test program was built with (qf_add_test's ENVIRONMENT)
// before main() runs; a variable the caller already set is left as it is.

#include <cstdlib>
#include <string>

namespace {

const bool applied = [] {
    const std::string lines = QF_TEST_ENVIRONMENT;
    size_t begin = 0;
    while (begin < lines.size()) {
        size_t end = lines.find('\n', begin);
        if (end == std::string::npos) {
            end = lines.size();
        }
        const std::string line = lines.substr(begin, end - begin);
        if (const size_t eq = line.find('='); eq != std::string::npos) {
            ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 0);
        }
        begin = end + 1;
    }
    return true;
}();

} // namespace
