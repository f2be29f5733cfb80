#pragma once

// Checks made inside a death test's child process, for tests whose body must run in a fresh
// process (a namespace of its own, a library that keeps its first connection).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

} // namespace qf::test
