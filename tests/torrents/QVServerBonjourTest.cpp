// Network copies of the companion program found over DNS-SD with a real avahi-daemon.
// Each test hands itself over to a copy of this executable that avahi-namespace.sh runs
// in private namespaces beside a private system bus and daemon; copies of qvserver_fake
// there are announced with avahi-publish-service. Outside, the test reports the inner run.

#include "tests/torrents/CompanionTestSupport.h"

#include "core/ErrorQV.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace companiontest;
using namespace std::chrono_literals;

namespace {

// Tests how a manager finds companion programs on the network, follows their coming and going, and
// answers callers who wait for one. Every test runs twice: outside the namespace the fixture's
// set-up launches this executable again for that single test and reports its result, and inside it
// the environment variable read here lets the body run. The body starts fake programs, announces
// each through a publisher process, and waits for the manager's count of resolved copies before it
// looks at hosts and ports. A copy's port serves as its identity throughout.
bool insideAvahiNamespace() {
    return qEnvironmentVariableIsSet("QV_AVAHI_NAMESPACE");
}

// A qvserver_fake listening on every IPv4 address, announced under `name` until withdrawn.
class AnnouncedFake {
public:
    // Starts the program first, asks it for its port over standard input, and only then announces
    // that port, because the announcement needs the number.
    explicit AnnouncedFake(const QString& name) : m_folder({{u"listen"_s, u"0.0.0.0"_s}}) {
        m_program.start(m_folder.path() + u"/qvserver"_s, {u"-tcp-port=0"_s, u"-stdio"_s});
        m_program.waitForStarted();
        m_program.write("port-tcp\n");
        QByteArray line;
        // Output can arrive in pieces, so it is gathered until a whole line is there. The five
        // seconds apply to each wait, not to the loop as a whole, and a wait that brings nothing
        // ends it.
        while (!line.contains('\n') && m_program.waitForReadyRead(5000))
            line += m_program.readAllStandardOutput();
        // Drops the eight characters before the number and the line end after it. Without a
        // readable number toInt gives 0.
        m_port = line.mid(8).trimmed().toInt();
        m_publisher.start(u"avahi-publish-service"_s, {name, u"_qvserver._tcp"_s, QString::number(m_port)});
        m_publisher.waitForStarted();
    }
    // Takes the announcement back before the program is killed, so that no copy is announced with
    // nothing behind it.
    ~AnnouncedFake() {
        withdraw();
        m_program.kill();
        m_program.waitForFinished();
    }
    void withdraw() {
        // Makes a second call harmless, as when the destructor follows an explicit withdrawal. It
        // also matters for the signal below: a process that is not running has the id 0, and kill
        // with 0 would signal this test's whole process group.
        if (m_publisher.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_publisher.processId()), SIGTERM);
        m_publisher.waitForFinished();
    }
    int port() const { return m_port; }

private:
    // Declared before the processes because the program is started from this folder; members are
    // destroyed in reverse order, so the folder goes last.
    CompanionFolder m_folder;
    QProcess m_program;
    QProcess m_publisher;
    int m_port = 0;
};

class QVServerBonjour : public ::testing::Test {
protected:
    void SetUp() override {
        if (!insideAvahiNamespace())
            handOver();
    }
    // Set-up cannot end a test that it has passed on successfully, so each body asks this first
    // and returns; otherwise it would run outside the namespace too.
    bool handedOver() const { return !insideAvahiNamespace(); }

    // A manager with no program of its own, browsing the network.
    std::shared_ptr<QVServerManager> browsingManager(double searchTimeout) {
        auto manager = std::make_shared<QVServerManager>(m_empty.path(), searchTimeout, 30);
        manager->startBrowsing();
        return manager;
    }

private:
    // The filter names exactly the current test, for example
    // QVServerBonjour.UsesTheLatestAnnouncedCopyAndDropsWithdrawnOnes, so one outer test matches
    // one inner run. It returns nothing because the fatal assertions and the skip need a void
    // function.
    void handOver() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess inner;
        inner.start(u"bash"_s, {qvtest::path(QV_AVAHI_NAMESPACE_SCRIPT), QCoreApplication::applicationFilePath(),
                                u"--gtest_filter=%1.%2"_s.arg(QString::fromUtf8(info->test_suite_name()),
                                                              QString::fromUtf8(info->name()))});
        ASSERT_TRUE(inner.waitForFinished(100000));
        const QByteArray output = inner.readAllStandardOutput() + inner.readAllStandardError();
        // Status 77 is taken as "cannot run here" and becomes a skip, so machines without the
        // daemon do not report a failure.
        if (inner.exitCode() == 77)
            GTEST_SKIP() << "no private Avahi daemon here: " << output.trimmed().constData();
        ASSERT_EQ(inner.exitCode(), 0) << "the run inside the namespace failed:\n" << output.constData();
        // A skipped test still leaves the inner executable with status 0, so the output has to be
        // searched, or the skip would count as a pass.
        if (output.contains("[  SKIPPED ]"))
            GTEST_SKIP() << output.constData();
    }

    CompanionFolder m_empty{{}, false};
};

} // namespace

TEST_F(QVServerBonjour, UsesTheLatestAnnouncedCopyAndDropsWithdrawnOnes) {
    if (handedOver())
        return;
    const auto manager = browsingManager(5);
    AnnouncedFake first(u"Companion One"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->resolvedServerCount() == 1; }, 10s));
    auto resolved = resolve(manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return resolved->done; }));
    ASSERT_FALSE(resolved->error);
    // Here the host is a numeric address taken from the network, while a program of the manager's
    // own is reached as "localhost".
    EXPECT_EQ(resolved->port, first.port());
    EXPECT_TRUE(QHostAddress(resolved->host).protocol() == QAbstractSocket::IPv4Protocol) << resolved->host.toStdString();

    // The copy answers over the connection the manager opens to it.
    QVariant reply;
    manager->sendAsyncCommand(u"cache-size"_s, {}, [&](const QVariant& value, const auto&) { reply = value; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return reply.isValid(); }));
    EXPECT_EQ(reply.toMap().value(u"cache_size"_s), QVariant(1048576));

    AnnouncedFake second(u"Companion Two"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->resolvedServerCount() == 2; }, 10s));
    resolved = resolve(manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return resolved->done; }));
    // With two copies known the one that appeared last is chosen.
    EXPECT_EQ(resolved->port, second.port());

    // Only the announcement ends; the second program keeps running, so the count can fall only
    // because the manager follows the withdrawal.
    second.withdraw();
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->resolvedServerCount() == 1; }, 10s));
    resolved = resolve(manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return resolved->done; }));
    EXPECT_EQ(resolved->port, first.port());
}

TEST_F(QVServerBonjour, AWaitingResolveTakesACopyThatAppearsInTimeAndIsAnsweredOnce) {
    if (handedOver())
        return;
    // The search lasts one second and nothing is announced, so the resolve has to fail well within
    // the five seconds allowed below.
    const auto manager = browsingManager(1);
    int calls = 0;
    std::optional<platform::Error> error;
    manager->resolveQVServerWithCompletion([&](const QString&, qint64, const std::optional<platform::Error>& e) {
        ++calls;
        error = e;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return calls > 0; }, 5s));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QVErrorCodeNoServerFound);

    // Appearing later does not answer the finished resolve again.
    auto fake = std::make_unique<AnnouncedFake>(u"Companion Late"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->resolvedServerCount() == 1; }, 10s));
    // Gives a mistaken second call time to arrive before the counter is read.
    qvtest::spinEventLoop(200ms);
    EXPECT_EQ(calls, 1);

    // A resolve waiting while no copy is known takes one that resolves in time.
    fake.reset();
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->resolvedServerCount() == 0; }, 10s));
    // A fresh manager with an empty program path and an eight second search. The resolve is made
    // before the copy exists, and the ten second wait is longer than the search, so a search that
    // finds nothing shows up as an error and not as a wait that ran out.
    const auto waiting = std::make_shared<QVServerManager>(QString(), 8, 30);
    waiting->startBrowsing();
    const auto resolved = resolve(waiting);
    AnnouncedFake inTime(u"Companion In Time"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return resolved->done; }, 10s));
    ASSERT_FALSE(resolved->error);
    EXPECT_EQ(resolved->port, inTime.port());
}
