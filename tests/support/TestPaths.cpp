/*
 * Resolves tree-relative paths by climbing from the running executable to a CMakeCache.txt and
 * reading the source folder from it. The first prefixed path starts the search, and later ones
 * reuse its result. A failed search aborts the process, so callers have no error to handle.
 */
#include "tests/support/TestPaths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace qvtest {

namespace {

struct Roots {
    std::string build;
    std::string source;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "test paths: %s\n", message.c_str());
    std::abort();
}

Roots findRoots() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        fail("cannot read /proc/self/exe: " + error.message());
    for (fs::path folder = self.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const fs::path cache = folder / "CMakeCache.txt";
        if (fs::exists(cache, error)) {
            std::ifstream in(cache);
            const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
            for (std::string line; std::getline(in, line);) {
                if (line.compare(0, key.size(), key) == 0)
                    return {folder.string(), line.substr(key.size())};
            }
            fail(cache.string() + " names no source folder");
        }
        // The parent of "/" is "/" again, so the loop's test for an empty path would never end the
        // climb.
        if (folder == folder.root_path())
            break;
    }
    fail("no CMakeCache.txt above " + self.string());
}

const Roots& roots() {
    // Initialised on the first call only, even when several threads arrive together.
    static const Roots found = findRoots();
    return found;
}

} // namespace

std::string nativePath(const char* relative) {
    static constexpr const char build[] = "@build/";
    static constexpr const char source[] = "@source/";
    // sizeof counts the closing null, hence the minus one: 7 characters for "@build/". With the
    // build folder "/b", "@build/app/x" becomes "/b/app/x".
    if (std::strncmp(relative, build, sizeof build - 1) == 0)
        return roots().build + '/' + (relative + sizeof build - 1);
    if (std::strncmp(relative, source, sizeof source - 1) == 0)
        return roots().source + '/' + (relative + sizeof source - 1);
    return relative;
}

QString path(const char* relative) { return QString::fromStdString(nativePath(relative)); }

} // namespace qvtest
