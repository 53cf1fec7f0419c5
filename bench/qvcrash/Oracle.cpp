#include "bench/qvcrash/Oracle.h"

#include "bench/qvcrash/Crasher.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace qvcrash {

namespace {

OracleOptions options;
char prevPath[4096];

// Formats without allocating: this runs on the crashing thread under the shim's watch.
void writeLine(int fd, const char* key, int64_t value, bool hex) {
    char line[128];
    char digits[32];
    int n = 0;
    uint64_t v = value < 0 ? uint64_t(-value) : uint64_t(value);
    do {
        digits[n++] = "0123456789abcdef"[v % (hex ? 16 : 10)];
        v /= hex ? 16 : 10;
    } while (v);
    size_t length = 0;
    for (const char* p = key; *p; ++p)
        line[length++] = *p;
    if (*key)
        line[length++] = ' ';
    if (value < 0)
        line[length++] = '-';
    while (n)
        line[length++] = digits[--n];
    line[length++] = '\n';
    (void)!::write(fd, line, length);
}

void writeWalk(unw_cursor_t& cursor) {
    const int fd = ::open(options.oraclePath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    for (int i = 0; i < 512; ++i) {
        unw_word_t ip = 0;
        unw_get_reg(&cursor, UNW_REG_IP, &ip);
        writeLine(fd, "", int64_t(ip), true);
        if (unw_step(&cursor) <= 0)
            break;
    }
    ::close(fd);
}

void writeOracle(void* userContext) {
    unw_cursor_t cursor;
    if (unw_init_local2(&cursor, static_cast<unw_context_t*>(userContext), UNW_INIT_SIGNAL_FRAME) == 0)
        writeWalk(cursor);
}

// libunwind's walk from where it is called (the terminate handler).
__attribute__((noinline)) void writeOracleHere() {
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0)
        writeWalk(cursor);
}

void previousHandler(int signal, siginfo_t* info, void* userContext) {
    const int64_t ran = now();
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    const int fd = ::open(prevPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        writeLine(fd, "signal", signal, false);
        writeLine(fd, "code", info ? info->si_code : 0, false);
        writeLine(fd, "mask_usr2", sigismember(&mask, SIGUSR2), false);
        writeLine(fd, "fault_ns", qvcrash_fault_ns, false);
        writeLine(fd, "prev_ns", ran, false);
        ::close(fd);
    }
    if (options.oraclePath)
        writeOracle(userContext);
    if (options.stop) {
        const int stopped = ::open((std::string(options.directory) + "/qvcrash.stopped").c_str(), O_WRONLY | O_CREAT, 0644);
        ::close(stopped);
        for (;;)
            ::pause();
    }
    // Let the signal end the process: a fault repeats once this returns, a sent signal
    // is raised again (it stays pending until this handler returns).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    if (!info || info->si_code <= 0 || signal == SIGTRAP || signal == SIGSYS)
        ::raise(signal);
}

int terminateCalls = 0;

// The terminate handler that was there before the capture: it notes each call, and on the
// first one ends as a second uncaught exception would, through std::terminate again.
void previousTerminate() {
    const int fd = ::open(prevPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
    writeLine(fd, "terminate", ++terminateCalls, false);
    ::close(fd);
    if (terminateCalls == 1 && options.oraclePath)
        writeOracleHere();
    if (terminateCalls == 1)
        std::terminate();
    std::abort();
}

} // namespace

void installPreviousHandlers(const OracleOptions& given) {
    std::set_terminate(previousTerminate);
    options = given;
    std::snprintf(prevPath, sizeof(prevPath), "%s/qvcrash.prev", given.directory);
    // The oracle walks an overflowed stack too: on a stack of its own.
    static char oracleStack[1 << 20];
    if (given.oraclePath) {
        stack_t stack{};
        stack.ss_sp = oracleStack;
        stack.ss_size = sizeof(oracleStack);
        ::sigaltstack(&stack, nullptr);
    }
    for (int signal : {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP}) {
        struct sigaction action {};
        action.sa_sigaction = previousHandler;
        action.sa_flags = SA_SIGINFO | (given.oraclePath ? SA_ONSTACK : 0);
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGUSR2); // the mask the capture must hand back
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace qvcrash
