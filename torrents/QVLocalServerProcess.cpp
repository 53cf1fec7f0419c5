/*
 * Keeps a child program running on a thread of its own and starts it again after a pause when it
 * exits. start() launches runChild on that thread and waits until m_starting falls. runChild forks
 * through spawn, learns the port, drains the output to its end, reaps the child and hands over to
 * didExit, which schedules the next start(). The flags, pid, port and pause are shared under
 * m_mutex, and m_changed announces the end of a start. shutdown() sets m_stopping for good, which
 * breaks this cycle.
 */
#include "torrents/QVLocalServerProcess.h"

#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Bounds the search for a newline: a child that prints without one ends in port 0 instead of an
// ever longer buffer.
constexpr qsizetype MaximumPortLine = 4096;
const QString ServerProcessLogTag = u"torrent"_s;

// argv for execv, built before the fork: the child may only call async-signal-safe functions.
struct ArgumentVector {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    ArgumentVector(const QString& program, const QStringList& arguments) {
        storage.push_back(QFile::encodeName(program));
        for (const QString& argument : arguments)
            storage.push_back(argument.toLocal8Bit());
        // The pointers are taken in a second pass, when storage no longer grows, and stay usable
        // as long as this object lives.
        for (QByteArray& bytes : storage)
            pointers.push_back(bytes.data());
        pointers.push_back(nullptr);
    }
};

void closeDescriptor(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// For "port-tcp 8090\n" the rest is " 8090\n"; the blank is skipped and the digits give 8090,
// ending at the newline. No digits give 0, which callers take as no port.
qint64 parsePortLine(const QByteArray& line) {
    // The line is "port-tcp", optional blanks and the port: its first 8 characters go.
    const QByteArray rest = line.mid(8);
    qsizetype at = 0;
    while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t'))
        ++at;
    qint64 port = 0;
    // Stopping once the value passes 65535 rules out overflow: it can reach 655359 at most.
    // "70000" ends the loop at 70000 and is answered with 0.
    for (; at < rest.size() && rest[at] >= '0' && rest[at] <= '9' && port <= 65535; ++at)
        port = port * 10 + (rest[at] - '0');
    return port <= 65535 ? port : 0;
}

} // namespace

QVLocalServerProcess::QVLocalServerProcess(QString executablePath, LaunchProvider provider, Timing timing)
    : m_executablePath(std::move(executablePath))
    , m_provider(std::move(provider))
    , m_timing(timing)
    , m_restartDelay(timing.firstRestartDelay) {}

QVLocalServerProcess::~QVLocalServerProcess() {
    shutdown();
}

void QVLocalServerProcess::shutdown() {
    std::thread thread;
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        // If a start is in progress the pid may not be known yet. runChild then sees m_stopping
        // and kills the child itself, so this wait ends soon and m_thread is set by then.
        m_changed.wait(lock, [this] { return !m_starting; });
        // Moving the thread out under the lock leaves nothing to join for a second call, such as
        // the destructor's after an explicit shutdown().
        thread = std::move(m_thread);
    }
    // A thread cannot join itself, so a call made on the child's own thread detaches it instead.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
    else if (thread.joinable())
        thread.detach();
}

bool QVLocalServerProcess::isRunning() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

qint64 QVLocalServerProcess::port() const {
    std::lock_guard lock(m_mutex);
    return m_port;
}

pid_t QVLocalServerProcess::pid() const {
    std::lock_guard lock(m_mutex);
    return m_pid;
}

void QVLocalServerProcess::start() {
    std::unique_lock lock(m_mutex);
    if (!m_running && !m_starting && !m_stopping) {
        // Both flags are set before the lock is released, so a concurrent caller skips this branch
        // and waits below for the same start.
        m_starting = true;
        m_running = true;
        std::thread previous = std::move(m_thread);
        const qint64 port = m_port;
        lock.unlock();
        // The previous child's thread has reported its exit and is ending.
        if (previous.joinable())
            previous.join();
        lock.lock();
        // Assigned under the lock: runChild needs m_mutex to clear m_starting, so a waiting
        // shutdown() cannot get ahead of this assignment.
        m_thread = std::thread([this, port] { runChild(port); });
    }
    // A failed launch ends the wait too, because didExit clears m_starting as well.
    m_changed.wait(lock, [this] { return !m_starting; });
}

void QVLocalServerProcess::runChild(qint64 port) {
    platform::DispatchQueue::runThreadStartHook();
    // A write to a child that has gone must fail with EPIPE rather than end the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    // The provider runs on this thread without m_mutex held.
    const Launch launch = m_provider(port);
    QDir().mkpath(launch.workingDirectory);
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    pid_t child = -1;
    if (::pipe2(input, O_CLOEXEC) == 0 && ::pipe2(output, O_CLOEXEC) == 0)
        child = spawn(launch, input[0], output[1]);
    // The child's ends must be closed here. With output[1] still open in this process, drain would
    // not see the end of the output after the child exits.
    closeDescriptor(input[0]);
    closeDescriptor(output[1]);
    const auto startedAt = std::chrono::steady_clock::now();
    // A failed pipe or fork goes through didExit like an ordinary exit, so it is retried after the
    // same growing pause.
    if (child <= 0) {
        QVInfoLog(ServerProcessLogTag, u"cannot start %1: %2"_s, m_executablePath, QString::fromLocal8Bit(std::strerror(errno)));
        closeDescriptor(input[1]);
        closeDescriptor(output[0]);
        didExit(startedAt);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_pid = child;
        m_stdin = input[1];
        // Covers a shutdown() that ran before m_pid was set and so had no process to kill.
        if (m_stopping)
            ::kill(child, SIGKILL);
    }
    // A port known from an earlier run was already passed to the provider, so the child is asked
    // just when there is none.
    if (port == 0) {
        static const char request[] = "port-tcp\n";
        [[maybe_unused]] const ssize_t written = ::write(input[1], request, sizeof request - 1);
        port = readPortLine(output[0]);
    }
    {
        std::lock_guard lock(m_mutex);
        // Without a port m_port stays 0, and the next start asks again.
        if (port > 0)
            m_port = port;
        m_starting = false;
    }
    m_changed.notify_all();
    drain(output[0]);
    closeDescriptor(output[0]);
    int status = 0;
    // Reaps the child so that no zombie remains; a wait interrupted by a signal is repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    didExit(startedAt);
}

pid_t QVLocalServerProcess::spawn(const Launch& launch, int stdinFd, int stdoutFd) const {
    // Everything that allocates memory is prepared before the fork, as another thread could hold
    // the allocator's lock at that moment.
    ArgumentVector argv(m_executablePath, launch.arguments);
    const QByteArray directory = QFile::encodeName(launch.workingDirectory);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // In the child: only async-signal-safe calls from here on.
    sigset_t none;
    // The signal mask is inherited across fork and execv, so without this the program would run
    // with SIGPIPE blocked.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Beside "-exit-with-parent": the kernel ends the child when its starting thread ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that case.
    if (::getppid() != parent)
        ::_exit(0);
    // _exit skips the exit handlers and stdio buffers copied from the parent. The parent notices
    // the failure as the end of the output.
    if (::chdir(directory.constData()) != 0)
        ::_exit(126);
    ::dup2(stdinFd, STDIN_FILENO);
    ::dup2(stdoutFd, STDOUT_FILENO);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::execv(argv.pointers[0], argv.pointers.data());
    ::_exit(127);
}

qint64 QVLocalServerProcess::readPortLine(int fd) const {
    QByteArray line;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(m_timing.portReportTimeout));
    while (line.size() < MaximumPortLine) {
        // The time left is worked out anew for each byte, so a child that prints slowly cannot
        // stretch the timeout. It is held at 0 or more below because poll takes a negative value
        // as waiting forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<qint64>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break; // no line in time
        // Reading single bytes leaves what follows the newline in the pipe for drain.
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the child closed its output or exited before the line
        line.append(byte);
        if (byte == '\n') {
            QVDebugLog(ServerProcessLogTag, u"qvserver: %1"_s, line.trimmed());
            return parsePortLine(line);
        }
    }
    QVInfoLog(ServerProcessLogTag, u"%1 gave no port"_s, m_executablePath);
    return 0;
}

void QVLocalServerProcess::drain(int fd) const {
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        // With debug logging off the bytes are still read and dropped, which keeps the pipe from
        // filling.
        if (QVDebugLogEnabled(ServerProcessLogTag))
            QVDebugLog(ServerProcessLogTag, u"qvserver: %1"_s, QByteArray(buffer, got).trimmed());
    }
}

void QVLocalServerProcess::didExit(std::chrono::steady_clock::time_point startedAt) {
    const double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    double delay = 0;
    {
        std::lock_guard lock(m_mutex);
        // Does nothing when the launch failed before m_stdin was set, since it is then -1.
        closeDescriptor(m_stdin);
        m_pid = 0;
        m_running = false;
        m_starting = false;
        // A negative delay marks that no restart is wanted.
        if (m_stopping)
            delay = -1;
        else {
            // A child that keeps dying at start is not re-spawned in a busy loop.
            if (uptime >= m_timing.stableUptime)
                m_restartDelay = m_timing.firstRestartDelay;
            // With the default timing, quick exits give pauses of 0.5, 1, 2, 4, 8, 16 and then 30
            // seconds, as 32 is cut to the maximum. A run of 60 seconds or more goes back to 0.5.
            delay = m_restartDelay;
            m_restartDelay = std::min(m_restartDelay * 2, m_timing.maximumRestartDelay);
        }
    }
    m_changed.notify_all();
    if (delay < 0)
        return;
    QVDebugLog(ServerProcessLogTag, u"qvserver exited after %1 s; restarting in %2 s"_s, uptime, delay);
    // The weak pointer lets the object go away during the pause; the restart is then dropped.
    platform::DispatchQueue::global(platform::DispatchPriority::Background)
        ->after(delay, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->start();
        });
}
