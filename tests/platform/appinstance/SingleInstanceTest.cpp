/*
 * Tests how several starts of a program share one session over D-Bus: the first claims a name, and
 * a later one forwards its URIs to it. Each test gets a private bus, and each pretended program a
 * named connection of its own. Forwarding blocks, so it runs on another thread while this one
 * keeps its event loop going for the owner. Recorder objects note what reached the owner's
 * handlers, and an empty result from forward means that the owner accepted the request.
 */
#include "platform/appinstance/SingleInstance.h"
#include "platform/foundation/FileURL.h"

#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <future>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::SingleInstance;

namespace {

// Two programs on one private bus: each has a connection of its own.
class SingleInstanceTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without a bus.
    void SetUp() override { ASSERT_TRUE(m_bus.isReady()); }
    // Qt keeps connections by name for the whole process. If they were left open, the next test
    // asking for "first" would get the old connection instead of one to its own bus.
    void TearDown() override {
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
    }
    // Names must differ within a test, because asking for a known name returns the existing
    // connection and two programs would then be one on the bus.
    QDBusConnection connection(const QString& name) {
        m_names << name;
        return QDBusConnection::connectToBus(m_bus.address(), name);
    }

    PrivateSessionBus m_bus;
    QStringList m_names;
};

// The caller is another program: its blocking call runs off this thread, whose event
// loop the owner needs to answer.
std::optional<QString> forwardFromAnotherThread(QDBusConnection bus, const QStringList& uris,
                                                std::chrono::milliseconds timeout = 25s) {
    auto answer = std::async(std::launch::async, [=] { return SingleInstance::forward(bus, uris, timeout); });
    // The wait of 30 s is longer than forward's default of 25 s, so a silent owner shows up as
    // forward's own error and not as a failed wait.
    EXPECT_TRUE(qvtest::waitUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 30s));
    return answer.get();
}

// Records what an instance is told to do. The handlers point back to this object, so it has to
// outlive the SingleInstance; the tests therefore declare it first. Setting ending to true makes
// the owner refuse requests from then on.
struct Recorder {
    QList<QList<QUrl>> opens;
    int activations = 0;
    bool ending = false;
    SingleInstance::Handlers handlers() {
        return {[this](const QList<QUrl>& urls) { opens << urls; }, [this] { ++activations; },
                [this] { return ending; }};
    }
};

} // namespace

TEST_F(SingleInstanceTest, TheSecondStartHandsItsURIsToTheFirstInOrder) {
    Recorder first;
    SingleInstance owner(connection(QStringLiteral("first")), first.handlers());
    ASSERT_EQ(owner.claim(), SingleInstance::Claim::Owner);

    Recorder second;
    SingleInstance other(connection(QStringLiteral("second")), second.handlers());
    EXPECT_EQ(other.claim(), SingleInstance::Claim::Taken);

    // The last names a file whose name is Latin-1: its URI carries the byte escaped.
    const QUrl latin = platform::FileURL::withPath("/tmp/Caf\xE9.mkv");
    const QStringList uris{QStringLiteral("file:///tmp/a.mkv"), QStringLiteral("magnet:?xt=urn:btih:abc"),
                           QStringLiteral("file:///tmp/c%20d.mp4"), latin.toString(QUrl::FullyEncoded)};
    EXPECT_EQ(uris[3], QStringLiteral("file:///tmp/Caf%E9.mkv"));
    EXPECT_EQ(forwardFromAnotherThread(connection(QStringLiteral("caller")), uris), std::nullopt);
    // The answer to the caller may come before the URIs are opened, so the opening is waited for
    // separately.
    ASSERT_TRUE(qvtest::waitUntil([&] { return first.opens.size() == 1; }));
    ASSERT_EQ(first.opens.first().size(), 4);
    EXPECT_EQ(first.opens.first()[0], QUrl(uris[0]));
    EXPECT_EQ(first.opens.first()[1].scheme(), QStringLiteral("magnet"));
    EXPECT_EQ(first.opens.first()[2].toLocalFile(), QStringLiteral("/tmp/c d.mp4"));
    EXPECT_EQ(first.opens.first()[3], latin);
    // The single byte E9 is not valid UTF-8, so the path is compared as bytes; a detour through
    // text could lose it.
    EXPECT_EQ(platform::FileURL::pathOf(first.opens.first()[3]), QByteArray("/tmp/Caf\xE9.mkv"));

    // A start without arguments only brings the first forward.
    EXPECT_EQ(forwardFromAnotherThread(connection(QStringLiteral("caller2")), {}), std::nullopt);
    ASSERT_TRUE(qvtest::waitUntil([&] { return first.activations == 1; }));
    // The instance that found the name taken must not have handled the request itself.
    EXPECT_TRUE(second.opens.isEmpty());
    EXPECT_EQ(second.activations, 0);
}

TEST_F(SingleInstanceTest, AThousandURIsAreAnsweredAtOnceAndOpenedInOrder) {
    Recorder first;
    SingleInstance owner(connection(QStringLiteral("first")), first.handlers());
    ASSERT_EQ(owner.claim(), SingleInstance::Claim::Owner);
    // The owner is slow to open: the caller must not wait for it.
    bool opened = false;
    QStringList uris;
    for (int i = 0; i < 1000; ++i)
        uris << QStringLiteral("file:///videos/%1.mkv").arg(i);
    EXPECT_EQ(forwardFromAnotherThread(connection(QStringLiteral("caller")), uris), std::nullopt);
    // Opening may not have happened yet when the caller has its answer, but once it has, all URIs
    // must be there in a single call.
    EXPECT_TRUE(first.opens.isEmpty() || first.opens.first().size() == 1000) << "one call, delivered whole";
    ASSERT_TRUE(qvtest::waitUntil([&] { return !first.opens.isEmpty(); }));
    const QList<QUrl>& got = first.opens.first();
    ASSERT_EQ(got.size(), 1000);
    // The flag turns true at the first URI that differs from its place in the list, so false after
    // the loop means that the order was kept.
    for (int i = 0; i < 1000; ++i)
        opened = opened || got[i] != QUrl(uris[i]);
    EXPECT_FALSE(opened) << "an URI came out of order";
}

TEST_F(SingleInstanceTest, WithoutABusOrAnOwnerItSaysSo) {
    Recorder alone;
    SingleInstance noBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                       QStringLiteral("nowhere")),
                         alone.handlers());
    // This connection was not made through connection(), so its name is added by hand for
    // TearDown.
    m_names << QStringLiteral("nowhere");
    EXPECT_EQ(noBus.claim(), SingleInstance::Claim::NoBus);

    // Here the bus works but nobody owns the name, so forward has to return an error text instead
    // of reporting success.
    const auto error = forwardFromAnotherThread(connection(QStringLiteral("caller")), {QStringLiteral("file:///a.mkv")}, 2s);
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
}

TEST_F(SingleInstanceTest, TheNameIsFreedWhenTheOwnerGoes) {
    Recorder first;
    {
        SingleInstance owner(connection(QStringLiteral("first")), first.handlers());
        ASSERT_EQ(owner.claim(), SingleInstance::Claim::Owner);
    }
    // The connection "first" is still open at this point, so the name must have been given up by
    // the destructor and not by a disconnect.
    Recorder next;
    SingleInstance later(connection(QStringLiteral("later")), next.handlers());
    EXPECT_EQ(later.claim(), SingleInstance::Claim::Owner);
}

// An owner whose program is ending refuses what it could no longer open, so that the caller
// does not take the request for done: the caller waits for the name to be free and claims it.
TEST_F(SingleInstanceTest, AnEndingOwnerRefusesAndTheNextStartTakesTheSessionOnceItHasGone) {
    Recorder first;
    auto owner = std::make_unique<SingleInstance>(connection(QStringLiteral("first")), first.handlers());
    ASSERT_EQ(owner->claim(), SingleInstance::Claim::Owner);
    first.ending = true;
    // Both kinds of request are tried, one with a URI to open and one without, which would only
    // activate. Their sizes, 1 and 0, give the callers distinct connection names.
    for (const QStringList& uris : {QStringList{QStringLiteral("file:///tmp/a.mkv")}, QStringList{}}) {
        const auto error =
            forwardFromAnotherThread(connection(QStringLiteral("caller%1").arg(uris.size())), uris);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, QStringLiteral("the running instance is ending"));
    }
    // Anything the owner had queued in spite of its refusal would be delivered here and show up in
    // the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(first.opens.isEmpty());
    EXPECT_EQ(first.activations, 0);

    Recorder next;
    SingleInstance later(connection(QStringLiteral("later")), next.handlers());
    // An ending owner still holds the name until it is destroyed, so a new claim fails for now.
    ASSERT_EQ(later.claim(), SingleInstance::Claim::Taken);
    const QDBusConnection waiting = connection(QStringLiteral("waiting"));
    EXPECT_FALSE(SingleInstance::waitUntilNameIsFree(waiting, 100ms)) << "the owner is still there";
    // The owner's process ends while the next start waits.
    QTimer::singleShot(50ms, [&] { owner.reset(); });
    EXPECT_TRUE(SingleInstance::waitUntilNameIsFree(waiting, 20s));
    // The same object that was told Taken can claim again once the name is free, and the request
    // below shows that it then serves callers.
    EXPECT_EQ(later.claim(), SingleInstance::Claim::Owner);
    EXPECT_EQ(forwardFromAnotherThread(connection(QStringLiteral("caller9")),
                                       {QStringLiteral("file:///tmp/b.mkv")}),
              std::nullopt);
    ASSERT_TRUE(qvtest::waitUntil([&] { return next.opens.size() == 1; }));
}
