// The companion wire protocol against qvserver_fake: what the connection writes (read
// back from the fake's raw log of each connection) and how it reads every kind of reply.

#include "tests/torrents/CompanionTestSupport.h"

#include "torrents/QVServerConnection.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace companiontest;

namespace {

// Checks the bytes a connection sends and the values or errors it makes of the replies, including
// broken and oversized ones. A script tells the fake what to answer to each command; a manager
// starts the fake and supplies host and port, and the tests then open connections of their own to
// it. One test walks a table of requests and compares each with the fake's log of that connection.
// Another measures this process's resident memory, the second field of statm times the page size,
// around a reply that announces far too much. The last goes through the manager's asynchronous
// call instead.
qint64 residentBytes() {
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// Wraps the table in the object the fake reads its script from: command name to list of replies.
QJsonObject replies(const QJsonObject& byCommand) {
    return {{u"replies"_s, byCommand}};
}
// The script wants a list for each command, even for a single reply.
QJsonArray one(const QJsonObject& reply) {
    return QJsonArray{reply};
}

// One row of the table: how to send, what must have been written, and what must come back. A row
// without an error domain expects no error, and a value left as {} expects an invalid one.
struct WireCase {
    const char* name;
    std::function<bool(QVServerConnection&, std::optional<platform::Error>*)> send;
    QStringList request; // the strings the raw log must show after the greeting
    QVariant value;      // the reply read back
    std::optional<QString> errorDomain = {};
    int errorCode = 0;
    QString errorText = {};
};

} // namespace

TEST(QVServerConnection, WritesRequestsAndReadsRepliesAsTheProtocolSays) {
    // The three segments join to {"a":1,"b":2}, split in places where no piece is valid JSON by
    // itself. The reply cut short announces 100 bytes, sends the five of {"a": and closes.
    const CompanionFolder folder(replies({
        {u"arr"_s, one({{u"json"_s, QJsonArray{1, u"two"_s}}})},
        {u"seg"_s, one({{u"segments"_s, QJsonArray{u"{\"a\":"_s, u"1,\"b\""_s, u":2}"_s}}})},
        {u"err"_s, one({{u"json"_s, QJsonObject{{u"error"_s, QJsonObject{{u"message"_s, u"No such torrent"_s}}}}}})},
        {u"err0"_s, one({{u"json"_s, QJsonObject{{u"error"_s, QJsonObject{{u"message"_s, u""_s}}}}}})},
        {u"zero"_s, one({{u"length"_s, 0}, {u"text"_s, u""_s}})},
        {u"cut"_s, one({{u"length"_s, 100}, {u"text"_s, u"{\"a\":"_s}, {u"close"_s, true}})},
    }));
    const auto manager = folder.manager();
    const auto server = resolve(manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return server->done; }));
    ASSERT_FALSE(server->error);

    const QVariantMap cacheSize{{u"cache_size"_s, 1048576}};
    const QList<WireCase> cases{
        {"no arguments",
         [](QVServerConnection& c, auto* e) { return c.sendCommand(u"cache-size"_s, e); },
         {u"cache-size"_s}, cacheSize},
        {"a missing argument writes what none writes",
         [](QVServerConnection& c, auto* e) { return c.sendCommandWithArgument(u"cache-size"_s, std::nullopt, e); },
         {u"cache-size"_s}, cacheSize},
        {"non-ASCII counted in UTF-8 bytes",
         [](QVServerConnection& c, auto* e) {
             // The two characters take two and three bytes in UTF-8, so a length counted in
             // characters would be 1 for each and would not match the log.
             return c.sendCommandWithArguments(u"cache-set-max-size"_s, {u"\u00e9"_s, u"\u4e2d"_s}, e);
         },
         {u"cache-set-max-size"_s, u"\u00e9"_s, u"\u4e2d"_s}, QVariantMap{{u"max_cache_size"_s, 0}}},
        {"an array reply", [](QVServerConnection& c, auto* e) { return c.sendCommand(u"arr"_s, e); },
         {u"arr"_s}, QVariantList{1, u"two"_s}},
        {"a reply in three segments", [](QVServerConnection& c, auto* e) { return c.sendCommand(u"seg"_s, e); },
         {u"seg"_s}, QVariantMap{{u"a"_s, 1}, {u"b"_s, 2}}},
        {"an error reply", [](QVServerConnection& c, auto* e) { return c.sendCommand(u"err"_s, e); },
         {u"err"_s}, {}, QString(QVServerConnectionErrorDomain), 0, u"No such torrent"_s},
        {"an error reply without message", [](QVServerConnection& c, auto* e) { return c.sendCommand(u"err0"_s, e); },
         {u"err0"_s}, {}},
        {"an empty reply", [](QVServerConnection& c, auto* e) { return c.sendCommand(u"zero"_s, e); },
         {u"zero"_s}, {}, u"NSCocoaErrorDomain"_s, 3840},
        {"a reply cut short", [](QVServerConnection& c, auto* e) { return c.sendCommand(u"cut"_s, e); },
         {u"cut"_s}, {}, u"NSPOSIXErrorDomain"_s, ECONNRESET},
    };
    // Counts the connections as the fake numbers them, from 1. The first row expects to be number
    // 1, so resolving the server must not have opened a connection.
    int connectionNumber = 0;
    for (const WireCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row has its own connection: one reply ends with the fake closing, and the log is
        // kept per connection.
        QVServerConnection connection(server->host, server->port);
        // open returns an optional error, so a false result means that it worked.
        ASSERT_FALSE(connection.open());
        EXPECT_FALSE(connection.open()); // a second open writes nothing
        ++connectionNumber;
        std::optional<platform::Error> error;
        // Sending succeeds even in the rows that expect an error; the failure belongs to reading
        // the reply.
        ASSERT_TRUE(row.send(connection, &error));
        const QVariant value = connection.readValueWithError(&error);
        if (row.errorDomain) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), *row.errorDomain);
            EXPECT_EQ(error->code(), row.errorCode);
            if (!row.errorText.isEmpty()) {
                EXPECT_EQ(error->localizedDescription(), row.errorText);
            }
        } else {
            EXPECT_FALSE(error) << error->localizedDescription().toStdString();
        }
        // Checked in failing rows too, where the value must be invalid. The error reply with an
        // empty message yields neither an error nor a value.
        EXPECT_EQ(value, row.value);
        // The single byte 1 is the greeting. It has to appear once although open was called twice,
        // and the request follows it directly.
        EXPECT_EQ(folder.rawConnection(connectionNumber), QByteArray(1, '\x01') + requestBytes(row.request));
        connection.close();
        EXPECT_FALSE(connection.open()); // a closed connection is not opened again
    }
    // Pins the helper that the rows above rely on to literal bytes: a four-byte 1, a four-byte 10
    // (0x0a) for the length of "cache-size", then its ten characters.
    EXPECT_EQ(requestBytes({u"cache-size"_s}), QByteArray::fromHex("000000010000000a") + "cache-size");
}

TEST(QVServerConnection, AHugeAnnouncedReplyFailsAtOnceWithoutGrowing) {
    // 4294967280 is sixteen less than 2 to the 32nd, so it still fits an unsigned 32-bit length
    // but would turn negative in a signed one. Only one character follows it.
    const CompanionFolder folder(replies({{u"huge"_s, one({{u"length"_s, 4294967280.0}, {u"text"_s, u"{"_s}})}}));
    const auto manager = folder.manager();
    const auto server = resolve(manager);
    ASSERT_TRUE(qvtest::waitUntil([&] { return server->done; }));
    QVServerConnection connection(server->host, server->port);
    ASSERT_FALSE(connection.open());
    // Taken after the connection is open, so that what opening it costs is not counted as growth.
    const qint64 before = residentBytes();
    QElapsedTimer timer;
    timer.start();
    std::optional<platform::Error> error;
    ASSERT_TRUE(connection.sendCommand(u"huge"_s, &error));
    EXPECT_FALSE(connection.readValueWithError(&error).isValid());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), EMSGSIZE);
    // The fake never sends the rest, so a reader that waited for it would overrun this limit; one
    // that reserved the announced size up front could break the memory limit below.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_LT(residentBytes() - before, 8 * 1024 * 1024);
    // The connection is closed after it: nothing more is read from it.
    EXPECT_FALSE(connection.sendCommand(u"cache-size"_s, &error) && connection.readValueWithError(&error).isValid());
}

// No resolve comes first: sending the command has to start the program, learn its port and connect
// by itself.
TEST(QVServerConnection, AsyncCommandCompletesOnTheMainThread) {
    const CompanionFolder folder;
    const auto manager = folder.manager();
    QVariant reply;
    bool onMain = false;
    bool done = false;
    manager->sendAsyncCommand(u"cache-size"_s, {}, [&](const QVariant& value, const std::optional<platform::Error>&) {
        reply = value;
        // Asked inside the callback, the only place where the delivering thread can be told.
        onMain = platform::DispatchQueue::main()->isCurrent();
        done = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(reply, QVariant(QVariantMap{{u"cache_size"_s, 1048576}}));
}
