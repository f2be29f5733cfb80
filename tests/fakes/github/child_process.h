#pragma once

#include <string>
#include <vector>

namespace qf::fakes {

struct ChildResult {
    int exitCode = -1; // -1 when the child did not exit normally
    std::string output;
    std::string error;
};

// Runs `argv` (looked up on PATH) with exactly `environment`, feeds it `input` and collects its
// output and error streams. Safe to call from several threads at once. Throws
// std::runtime_error when the program cannot be started.
ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, const std::string& input = {},
                     const std::string& directory = {});

} // namespace qf::fakes
