// Preloaded (LD_PRELOAD) into a program that a test starts. When the program's libraries
// end (the destructors that exit() runs last), it looks whether the process still holds
// a TCP connection to the port named by QV_EXIT_PROBE_PORT: the test's server holds its
// answer there for ever, so a connection still open is work still in flight under the
// libraries that are ending. Then it says so on standard error and ends the process with
// status 70, in place of the program's own.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

std::set<unsigned long> socketInodes() {
    std::set<unsigned long> inodes;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return inodes;
    while (const dirent* entry = ::readdir(fds)) {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(path.c_str(), target, sizeof target - 1) <= 0)
            continue;
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
            inodes.insert(inode);
    }
    ::closedir(fds);
    return inodes;
}

// Whether a table of /proc/net holds one of `inodes` connected to `port`.
bool connectedTo(const char* table, unsigned port, const std::set<unsigned long>& inodes) {
    FILE* file = std::fopen(table, "r");
    if (!file)
        return false;
    char line[512];
    bool found = false;
    (void)std::fgets(line, sizeof line, file); // the heading
    while (!found && std::fgets(line, sizeof line, file)) {
        char remote[64] = {};
        unsigned long inode = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line, "%*s %*s %63s %*s %*s %*s %*s %*s %*s %lu", remote, &inode) != 2)
            continue;
        const char* colon = std::strrchr(remote, ':');
        if (colon && std::strtoul(colon + 1, nullptr, 16) == port && inodes.count(inode))
            found = true;
    }
    std::fclose(file);
    return found;
}

__attribute__((destructor)) void lookAtTheEnd() {
    const char* value = std::getenv("QV_EXIT_PROBE_PORT");
    if (!value || !*value)
        return;
    const auto port = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    const auto inodes = socketInodes();
    if (connectedTo("/proc/self/net/tcp", port, inodes) || connectedTo("/proc/self/net/tcp6", port, inodes)) {
        std::fprintf(stderr, "exit probe: a connection to port %u is still open while the libraries end\n", port);
        std::fflush(stderr);
        ::_exit(70);
    }
}

} // namespace
