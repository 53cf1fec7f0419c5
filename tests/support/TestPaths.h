// Paths of the build and source trees inside a test, found at run time.
//
// A test names a program or a fixture through a definition made by qv_test_paths()
// (cmake/QuenvoTargets.cmake): a string literal relative to its tree, such as
// "@build/app/quenvo" or "@source/tests/playback/fixtures". No absolute path reaches the
// compiler's command line, so a checkout in another folder (as CI builds) finds the
// objects of an earlier build in the compiler cache. The build folder is the nearest
// folder above the running program that holds CMakeCache.txt; the source folder is the
// one that cache names.

#pragma once

#include <QString>

#include <string>

namespace qvtest {

// The absolute path that RELATIVE names; a path without "@build/" or "@source/" is
// returned as it is.
std::string nativePath(const char* relative);
QString path(const char* relative);

} // namespace qvtest
