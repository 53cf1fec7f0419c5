// Linked into the test programs that start the real program: each test meets the program's
// folders (HOME and the XDG folders of the test process) empty, as a new user's, whatever an
// earlier test of the same process left there (a library chosen, a database, a first run
// already counted). ctest runs each test in a process of its own; a developer may run a whole
// test program at once.

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

namespace {

class FreshUserFolders : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        if (!qvtest::emptyUserFolders())
            ADD_FAILURE() << "the user folders of this test process could not be emptied";
    }
};

[[maybe_unused]] const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshUserFolders);
    return true;
}();

} // namespace
