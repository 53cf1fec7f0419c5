#pragma once
// The sanitizers' options for tests: see SanitizerOptions.cpp.

namespace qvtest {

// Puts the suppressions into the environment that the programs a test starts inherit,
// unless the test's environment already has its own options. No-op without sanitizers.
void passSanitizerOptionsToChildren();

} // namespace qvtest
