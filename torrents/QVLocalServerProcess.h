#pragma once
// The companion program started from beside the application as a child process: it is
// started on demand, asked for its TCP port once over its standard input, kept running
// (restarted with growing pauses when it exits) and its standard output is drained for
// its whole life, so that it never blocks on a full pipe.
//
// Threads: every member is thread-safe. Each child has a thread of its own that forks
// it (so that the parent-death signal follows that thread, which lives exactly as long
// as the child), reads its port line, drains its output and waits for its exit. Restarts
// run on the background-priority global queue. The destructor kills the child and joins.

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/types.h>

class QVLocalServerProcess : public std::enable_shared_from_this<QVLocalServerProcess> {
public:
    struct Launch {
        QStringList arguments;
        QString workingDirectory;
    };
    // Called at every start with the port the child should listen on (0: its choice).
    using LaunchProvider = std::function<Launch(qint64 port)>;

    struct Timing {
        double firstRestartDelay = 0.5;  // seconds; doubles after each quick exit
        double maximumRestartDelay = 30;
        double stableUptime = 60;        // a child up this long restarts after the first delay again
        double portReportTimeout = 30;   // how long a start waits for the port line
    };

    QVLocalServerProcess(QString executablePath, LaunchProvider provider, Timing timing);
    QVLocalServerProcess(QString executablePath, LaunchProvider provider)
        : QVLocalServerProcess(std::move(executablePath), std::move(provider), Timing{}) {}
    ~QVLocalServerProcess();

    // Starts the child unless it runs or is starting, and returns once the start in
    // progress has ended (port line read, or the child failed before it).
    void start();
    // Kills the child and makes no more restarts.
    void shutdown();

    bool isRunning() const;
    // The port of the first report; it outlives the child and is asked for again at restarts.
    qint64 port() const;
    pid_t pid() const;

private:
    void runChild(qint64 port);
    pid_t spawn(const Launch& launch, int stdinFd, int stdoutFd) const;
    qint64 readPortLine(int fd) const;
    void drain(int fd) const;
    void didExit(std::chrono::steady_clock::time_point startedAt);

    const QString m_executablePath;
    const LaunchProvider m_provider;
    const Timing m_timing;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    bool m_starting = false;
    bool m_running = false;
    bool m_stopping = false;
    pid_t m_pid = 0;
    int m_stdin = -1; // never closed while the child runs: its standard input stays open
    qint64 m_port = 0;
    double m_restartDelay = 0;
    std::thread m_thread; // the current child's thread; joined before the next one starts
};
