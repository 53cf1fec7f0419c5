// Reveal: the file manager's ShowItems on a private bus, else the folder opened.

#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestHelpers.h"
#include "torrents/views/QVFileReveal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Runs the reveal on a private session bus and checks which road it reports and what really
// reached the outside. The main test goes through the roads in order on one bus: no file manager,
// then an opener that fails, then a mock file manager started as a separate process. A fake opener
// and the mock's call log supply the evidence, and both add up over the test, so later counts
// include the earlier steps.
const QString Service = u"org.freedesktop.FileManager1"_s;
const QString Path = u"/org/freedesktop/FileManager1"_s;

// A fake xdg-open first on PATH: it records what it was asked to open and exits with the
// status the test sets.
class FakeOpener {
public:
    FakeOpener()
        : m_path(qgetenv("PATH")) {
        // The script runs in another process, so it shares its state with the test through two
        // files beside it: "opened", to which it appends its first argument, and "status", which
        // it reads for its exit code.
        QFile script(m_dir.filePath(u"xdg-open"_s));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\nexit $(cat \"$(dirname \"$0\")/status\")\n");
        // The file is closed before it can be run: the text must be flushed, and Linux refuses to
        // execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The status file has to exist before the first run, since the script reads it each time.
        setStatus(0);
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_path);
    }
    // PATH belongs to the whole process, so it is put back before the member directory it points
    // to is removed.
    ~FakeOpener() { qputenv("PATH", m_path); }
    void setStatus(int status) {
        QFile file(m_dir.filePath(u"status"_s));
        // WriteOnly truncates, so a new status replaces the old one; the file is flushed as it
        // goes out of scope.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(status));
    }
    QStringList opened() const {
        QFile file(m_dir.filePath(u"opened"_s));
        // With no run yet there is no file, and the result is an empty list. Runs that exit with
        // an error are listed too, because the script records before it exits.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};

// Reveals and waits for the road it took.
std::optional<QVFileReveal::Road> reveal(const QString& path, QDBusConnection& bus) {
    // Stays empty until the callback runs. If none comes within 10 s, the empty value returned
    // equals no road, so the caller's comparison fails as well.
    std::optional<QVFileReveal::Road> road;
    QVFileReveal::revealFile(path, bus, [&](QVFileReveal::Road taken) { road = taken; });
    EXPECT_TRUE(qvtest::waitUntil([&] { return road.has_value(); }, 10s));
    return road;
}

// The arguments of each ShowItems call the mock received.
QList<QVariantList> showItemsCalls(QDBusConnection& bus) {
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(Service, Path, u"org.freedesktop.DBus.Mock"_s, u"GetCalls"_s));
    QList<QVariantList> calls;
    // A failed call gives an empty list, which a polling caller takes as no calls yet.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    // Each entry is a structure of time, method name and an array of variants. The argument is
    // read strictly in sequence, so the fields of other methods are read too and dropped only
    // afterwards.
    while (!list.atEnd()) {
        quint64 time = 0;
        QString method;
        QVariantList args;
        list.beginStructure();
        list >> time >> method;
        list.beginArray();
        while (!list.atEnd()) {
            QDBusVariant value;
            list >> value;
            args.append(value.variant());
        }
        list.endArray();
        list.endStructure();
        if (method == u"ShowItems"_s)
            calls.append(args);
    }
    list.endArray();
    return calls;
}

TEST(QVFileReveal, FileURLsOfAwkwardPaths) {
    // Unescaped, the # would start a fragment and the ? a query, and the path would be cut short;
    // the second check makes sure the local path survives the round trip.
    EXPECT_EQ(QVFileReveal::fileURL(u"/tmp/a b#c?.mkv"_s).toString(QUrl::FullyEncoded), u"file:///tmp/a%20b%23c%3F.mkv"_s);
    EXPECT_EQ(QVFileReveal::fileURL(u"/tmp/a b#c?.mkv"_s).toLocalFile(), u"/tmp/a b#c?.mkv"_s);
}

// Without a file manager on the bus the folder opens; when that fails too, an alert names
// the folder; with one, the file manager's ShowItems is called (and nothing waits for it).
TEST(QVFileReveal, ShowItemsOnTheFileManagerElseTheFolderElseAnAlert) {
    PrivateSessionBus daemon;
    ASSERT_TRUE(daemon.isReady());
    QDBusConnection bus = QDBusConnection::connectToBus(daemon.address(), u"reveal-test"_s);
    ASSERT_TRUE(bus.isConnected());
    FakeOpener opener;
    const QString file = u"/tmp/some folder/a #1.mkv"_s;

    // Nothing on the fresh bus owns the file manager's name yet, so the parent folder goes to the
    // opener.
    EXPECT_EQ(reveal(file, bus), QVFileReveal::Road::Folder);
    EXPECT_EQ(opener.opened(), QStringList{u"/tmp/some folder"_s});

    // xdg-open fails: the alert tells where the file is.
    opener.setStatus(3);
    EXPECT_EQ(reveal(file, bus), QVFileReveal::Road::Alert);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            // The box is looked up among the top-level windows because the reveal hands back only
            // the road, not the alert.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                    alert = box;
            return alert != nullptr;
        },
        5s));
    EXPECT_TRUE(alert->text().contains(u"/tmp/some folder"_s) || alert->informativeText().contains(u"/tmp/some folder"_s))
        << alert->text().toStdString();
    alert->close();
    // With the opener working again, an unwanted fallback in the last step would show up as the
    // folder road.
    opener.setStatus(0);

    QProcess mock;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The mock must join the private bus, not the session bus named in the inherited environment.
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, daemon.address());
    mock.setProcessEnvironment(env);
    mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock.start(u"/usr/bin/python3"_s, {u"-m"_s, u"dbusmock"_s, Service, Path, Service});
    ASSERT_TRUE(mock.waitForStarted(5000));
    // A started process may not have claimed its name yet, and a reveal before that would still
    // take the folder road.
    ASSERT_TRUE(qvtest::waitUntil([&] { return bus.interface()->isServiceRegistered(Service).value(); }, 10s));
    QDBusMessage add = QDBusMessage::createMethodCall(Service, Path, u"org.freedesktop.DBus.Mock"_s, u"AddMethod"_s);
    // The signature "ass" is an array of strings followed by one string, which is why each logged
    // call must have two arguments.
    add << Service << u"ShowItems"_s << u"ass"_s << u""_s << u""_s;
    ASSERT_EQ(bus.call(add).type(), QDBusMessage::ReplyMessage);

    EXPECT_EQ(reveal(file, bus), QVFileReveal::Road::FileManager);
    QList<QVariantList> calls;
    // The condition also assigns, so the log that ends the wait is the one checked below.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !(calls = showItemsCalls(bus)).isEmpty(); }, 5s));
    ASSERT_EQ(calls[0].size(), 2);
    EXPECT_EQ(calls[0][0].toStringList(), QStringList{u"file:///tmp/some%20folder/a%20%231.mkv"_s});
    EXPECT_EQ(calls[0][1].toString(), QString());
    // Two entries remain from the folder step and the failed one; the file manager road must not
    // have run the opener.
    EXPECT_EQ(opener.opened().size(), 2);

    QDBusConnection::disconnectFromBus(u"reveal-test"_s);
    mock.kill();
    // Waiting after the kill lets the process end before its QProcess is destroyed.
    mock.waitForFinished(5000);
}

} // namespace

