// The local companion program as the manager starts, asks, drains and restarts it,
// with qvserver_fake in its place.

#include "tests/torrents/CompanionTestSupport.h"

#include "core/ErrorQV.h"
#include "core/QVCache.h"
#include "core/QVSettingsManager.h"

#include <QElapsedTimer>
#include <QHostInfo>

#include <iostream>
#include <QJsonArray>

#include <atomic>
#include <csignal>

using namespace Qt::StringLiterals;
using namespace companiontest;
using namespace std::chrono_literals;

namespace {

// Exercises the whole life of the local companion: starting it with the right arguments, learning
// its port, sharing one start among callers, restarting it after it dies, and giving up when it is
// of no use. Each test makes a folder with a scripted fake and a manager on it, triggers a start
// by resolving or sending a command, and then reads the fake's log to see how often and how it was
// run. The log outlives each run of the program, so counting its lines counts starts and port
// questions. The expected command line is built here from the cache size and port.
QString expectedArguments(const QString& cacheSize, qint64 port) {
    return u"args -exit-with-parent -cache-size=%1 -cache-path=%2 -tcp-port=%3 -tcp-no-mdns -stdio"_s.arg(
        cacheSize, QVCache::rootCacheDir(), QString::number(port));
}

} // namespace

TEST(QVServerManager, StartsTheProgramWithItsArgumentsAndAsksItsPortOnce) {
    const CompanionFolder folder;
    const auto manager = folder.manager();
    EXPECT_EQ(manager->localServerPath(), folder.path() + u"/qvserver"_s);
    // Callers that come while the start runs wait for it: one program, one port report.
    const auto first = resolve(manager);
    // Made before the event loop has run again, so the first resolve cannot have been answered
    // yet.
    const auto concurrent = resolve(manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return first->done && concurrent->done; }));
    EXPECT_EQ(concurrent->port, first->port);
    ASSERT_FALSE(first->error);
    EXPECT_EQ(first->host, u"localhost"_s);
    EXPECT_GT(first->port, 0);
    // The first start passes port 0 because no port is known yet, and cache size 0 because no
    // limit is stored.
    EXPECT_EQ(folder.logLines(u"args"_s), QStringList{expectedArguments(u"0"_s, 0)});
    EXPECT_EQ(folder.logLines(u"cwd"_s), QStringList{u"cwd "_s + QVCache::rootCacheDir()});
    EXPECT_EQ(folder.logLines(u"port-tcp"_s).size(), 1);

    // Later resolves answer at once, on the caller's thread.
    bool answered = false;
    manager->resolveQVServerWithCompletion([&](const QString& host, qint64 port, const auto& error) {
        answered = host == u"localhost"_s && port == first->port && !error;
    });
    // There is no wait before this check, so the callback must have run before the call returned.
    EXPECT_TRUE(answered);

    // After the program dies it comes back on the same port, and is not asked again.
    const pid_t pid = static_cast<pid_t>(manager->localServerPid());
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(qvtest::waitUntil([&] { return folder.logLines(u"args"_s).size() == 2; }, 10s));
    // The restart names the port learned the first time instead of 0, so an address handed out
    // earlier stays valid.
    EXPECT_EQ(folder.logLines(u"args"_s).last(), expectedArguments(u"0"_s, first->port));
    // The log line shows that the new program ran, not that the manager has registered it; hence
    // the wait for a different process id.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return manager->isLocalServerRunning() && manager->localServerPid() != pid;
    }));
    const auto again = resolve(manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return again->done; }));
    EXPECT_EQ(again->port, first->port);
    EXPECT_EQ(folder.logLines(u"port-tcp"_s).size(), 1);
    // The program started again takes its port a moment after it runs; a command sent
    // before that is refused, as it would be by any program not listening yet.
    ASSERT_TRUE(qvtest::waitUntil([&] { return folder.logLines(u"listening"_s).size() == 2; }, 10s));
    std::atomic<bool> replied = false;
    manager->sendAsyncCommand(u"cache-size"_s, {}, [&](const QVariant& value, const auto&) {
        replied = value.toMap().contains(u"cache_size"_s);
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return replied.load(); }, 20s));
}

TEST(QVServerManager, PassesTheStoredCacheLimit) {
    // This is 2 to the 31st, one more than a signed 32-bit integer holds, so a narrowing on the
    // way to the command line would show. It is stored before the manager starts the program,
    // since the limit travels as a start argument.
    QVSettingsManager::sharedManager().setInteger(2147483648LL, QVSettingsKey::MaxTorrentCacheSize);
    const CompanionFolder folder;
    const auto manager = folder.manager();
    const auto resolved = resolve(manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return resolved->done; }));
    EXPECT_EQ(folder.logLines(u"args"_s), QStringList{expectedArguments(u"2147483648"_s, 0)});
    // The settings are shared by the whole process; the limit is cleared so that tests expecting a
    // cache size of 0 are not affected.
    QVSettingsManager::sharedManager().setValue(QVariant(), QVSettingsKey::MaxTorrentCacheSize);
}

TEST(QVServerManager, AProgramThatGivesNoPortLeavesResolvesToTheNetworkSearch) {
    struct Case {
        const char* name;
        QJsonObject script;
    };
    const QList<Case> cases{
        {"exits before the port line", {{u"exit_before_port"_s, true}}},
        {"closes its output before the port line", {{u"close_stdout_before_port"_s, true}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const CompanionFolder folder(row.script);
        // A short search of 0.3 seconds, since nothing will be found on the network and the
        // resolve waits it out.
        const auto manager = folder.manager(0.3);
        const auto resolved = resolve(manager);
        ASSERT_TRUE(qvtest::waitUntil([&] { return resolved->done; }, 20s));
        ASSERT_TRUE(resolved->error);
        EXPECT_EQ(resolved->error->code(), QVErrorCodeNoServerFound);
        EXPECT_EQ(resolved->port, 0);
    }
    // One that died before its port line is asked again when it comes back.
    const CompanionFolder folder({{u"exit_before_port"_s, true}});
    const auto manager = folder.manager(0.3);
    const auto resolved = resolve(manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return resolved->done; }, 20s));
    // At least two, because this program dies every time and may have been restarted more often by
    // the time the log is read.
    ASSERT_TRUE(qvtest::waitUntil([&] { return folder.logLines(u"port-tcp"_s).size() >= 2; }, 20s));
    // No port was ever learned, so every restart has to ask for any port again.
    for (const QString& line : folder.logLines(u"args"_s))
        EXPECT_TRUE(line.contains(u"-tcp-port=0 "_s)) << line.toStdString();
}

TEST(QVServerManager, AProgramThatDiesAtStartIsRestartedWithGrowingPauses) {
    const CompanionFolder folder({{u"exit_at_start"_s, true}});
    const auto manager = folder.manager();
    QElapsedTimer timer;
    timer.start();
    const auto resolved = resolve(manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return resolved->done; }, 10s));
    const qint64 failedAfter = timer.elapsed();
    ASSERT_TRUE(resolved->error);
    EXPECT_EQ(resolved->error->code(), QVErrorCodeNoServerFound);
    // The resolve does not fail at the program's first exit but holds on for about five seconds
    // while restarts are tried.
    EXPECT_GE(failedAfter, 4500);
    EXPECT_LE(failedAfter, 7000);
    // Starts at 0, 0.5, 1.5 and 3.5 s: at most 6 in 10 s.
    const int starts = static_cast<int>(folder.logLines(u"args"_s).size());
    // Four starts are expected by then, with one either way allowed for timing. After pauses of
    // 0.5, 1 and 2 seconds the next would be 4, which puts a fifth start at 7.5 seconds, past the
    // limit above.
    EXPECT_GE(starts, 3);
    EXPECT_LE(starts, 5);
}

TEST(QVServerManager, AProgramThatFloodsItsOutputStillAnswers) {
    // Four MiB is more than a pipe normally holds. If the manager stopped reading once it had the
    // port, the program would block while writing and never answer the command.
    const CompanionFolder folder({{u"flood_after_port"_s, 4 * 1024 * 1024}});
    const auto manager = folder.manager();
    QVariant reply;
    bool done = false;
    manager->sendAsyncCommand(u"cache-size"_s, {}, [&](const QVariant& value, const auto&) {
        reply = value;
        done = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done; }, 10s));
    EXPECT_EQ(reply.toMap().value(u"cache_size"_s), QVariant(1048576));
}

TEST(QVServerManager, WithoutAProgramAResolveFailsAfterTheSearch) {
    const CompanionFolder folder({}, false);
    const auto manager = folder.manager(0.2);
    EXPECT_TRUE(manager->localServerPath().isEmpty());
    // With no program in the folder there is nothing to start, and the call says so at once.
    EXPECT_FALSE(manager->startLocalServer());
    int calls = 0;
    std::optional<platform::Error> error;
    bool onMain = false;
    manager->openConnection([&](const auto& connection, const std::optional<platform::Error>& failure) {
        ++calls;
        error = failure;
        // Also requires that no connection is handed over together with the error.
        onMain = platform::DispatchQueue::main()->isCurrent() && !connection;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; }));
    // Longer than the 0.2 second search, so that a second answer from a late timer would be
    // counted.
    qvtest::spinEventLoop(300ms);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QString(QVErrorDomain));
    EXPECT_EQ(error->code(), QVErrorCodeNoServerFound);
}

TEST(QVServerManager, ConnectsToAProgramListeningOnEitherLoopbackAddress) {
    // Looks up what "localhost" means on this machine, because the manager connects by that name
    // and not every system gives it an IPv6 address.
    QStringList localhost;
    for (const QHostAddress& address : QHostInfo::fromName(u"localhost"_s).addresses())
        localhost << address.toString();
    for (const QString& address : {u"127.0.0.1"_s, u"::1"_s}) {
        SCOPED_TRACE(address.toStdString());
        if (!localhost.contains(address)) {
            std::cout << "localhost does not resolve to " << address.toStdString() << " here; row skipped\n";
            continue;
        }
        // The fake listens on this one address only. When the name resolves to both, one of them
        // refuses, and the manager has to get through on the other whichever comes first.
        const CompanionFolder folder({{u"listen"_s, address}});
        const auto manager = folder.manager();
        QVariant reply;
        manager->sendAsyncCommand(u"cache-max-size"_s, {}, [&](const QVariant& value, const auto&) { reply = value; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return reply.isValid(); }, 10s));
        EXPECT_TRUE(reply.toMap().contains(u"max_cache_size"_s));
    }
}
