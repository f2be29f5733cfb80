#pragma once

// Checks made inside a death test's child process, for tests whose body must run in a fresh
// process (a namespace of its own, a library that keeps its first connection).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <sched.h>
#include <sys/mount.h>

namespace qf::test {

// Ends the child: exit status 0 when every check held, else 1 after writing the failures to
// standard error, which the parent's EXPECT_EXIT shows (the child's own report is not printed).
[[noreturn]] inline void exitWithChecks() {
    const testing::TestResult& result =
        *testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.failed()) {
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                         part.line_number(), part.message());
        }
    }
    std::fflush(stderr);
    std::_Exit(result.Failed() ? 1 : 0);
}

// Gives the process a mount namespace of its own whose mounts no other process sees; false
// (errno set) where that is not allowed.
inline bool privateMountNamespace() {
    // Private first: a mount below a shared one would show in the namespace of the caller.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace qf::test
