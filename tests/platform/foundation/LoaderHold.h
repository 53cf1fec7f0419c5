#pragma once
// Holds the dynamic loader's lock for as long as an object lives: a thread of its own
// loads the test library whose constructor waits (LoaderHold.cpp), as a large library
// being loaded holds it. `held()` says whether the constructor was reached.
#include "tests/support/TestPaths.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace qvtest {

class LoaderHold {
public:
    LoaderHold() {
        if (pipe(m_entered) != 0 || pipe(m_release) != 0)
            return;
        setenv("QV_TEST_LOADER_HOLD_ENTERED", std::to_string(m_entered[1]).c_str(), 1);
        setenv("QV_TEST_LOADER_HOLD_RELEASE", std::to_string(m_release[0]).c_str(), 1);
        m_loader = std::thread([this, library = qvtest::nativePath(QV_LOADER_HOLD_LIBRARY)] {
            if (void* handle = dlopen(library.c_str(), RTLD_NOW)) {
                dlclose(handle);
            } else {
                const char failed = 0; // wakes the test, which then fails
                if (write(m_entered[1], &failed, 1) != 1)
                    std::abort();
            }
        });
        char byte = 0;
        // 1 once the constructor runs, and the loader's lock is held.
        m_held = read(m_entered[0], &byte, 1) == 1 && byte == 1;
    }
    ~LoaderHold() {
        release();
        unsetenv("QV_TEST_LOADER_HOLD_ENTERED");
        unsetenv("QV_TEST_LOADER_HOLD_RELEASE");
        for (const int fd : {m_entered[0], m_entered[1], m_release[0], m_release[1]})
            if (fd >= 0)
                close(fd);
    }
    LoaderHold(const LoaderHold&) = delete;
    LoaderHold& operator=(const LoaderHold&) = delete;

    [[nodiscard]] bool held() const { return m_held; }
    // Lets the library's loading end, and waits for it. False when it could not be told.
    bool release() {
        if (!m_loader.joinable())
            return m_released;
        const char byte = 1;
        m_released = write(m_release[1], &byte, 1) == 1;
        m_loader.join();
        return m_released;
    }

private:
    int m_entered[2] = {-1, -1};
    int m_release[2] = {-1, -1};
    std::thread m_loader;
    bool m_held = false;
    bool m_released = false;
};

} // namespace qvtest
