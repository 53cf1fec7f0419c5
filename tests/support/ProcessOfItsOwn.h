#pragma once
// A test's checks run in a process of its own (a gtest death-test child, started afresh):
// for what ends a process-wide object for good, or measures the whole process.

#include <QString>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace qvtest {

// Runs `body` in a process of its own, whose checks decide its exit status. The parent's
// failure shows what the child wrote to its standard error, not its checks' messages:
// `failAloud` writes there too.
template <typename Body> void inAProcessOfItsOwn(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::fflush(stdout);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << "the checks made in the process of its own failed (above)";
}

// Why a measure of the process's heap means nothing in this build, or null when it does:
// a sanitizer's allocator keeps what was freed in a quarantine of its own, out of glibc's
// reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr const char* heapNotMeasurable = "a sanitizer's allocator keeps what was freed in a quarantine of "
                                                 "its own, out of glibc's reach";
#else
inline constexpr const char* heapNotMeasurable = nullptr;
#endif

// A failure of the test, also written to standard error.
inline void failAloud(const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    ADD_FAILURE() << message.toStdString();
}

} // namespace qvtest
