// Reveal: the file manager's ShowItems on a private bus, else the folder opened.

#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestHelpers.h"
#include "torrents/views/QVFileReveal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString Service = u"org.freedesktop.FileManager1"_s;
const QString Path = u"/org/freedesktop/FileManager1"_s;

class FolderOpener : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { opened.append(url); }

public:
    QList<QUrl> opened;
};

// The arguments of each ShowItems call the mock received.
QList<QVariantList> showItemsCalls(QDBusConnection& bus) {
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(Service, Path, u"org.freedesktop.DBus.Mock"_s, u"GetCalls"_s));
    QList<QVariantList> calls;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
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
    EXPECT_EQ(QVFileReveal::fileURL(u"/tmp/a b#c?.mkv"_s).toString(QUrl::FullyEncoded), u"file:///tmp/a%20b%23c%3F.mkv"_s);
    EXPECT_EQ(QVFileReveal::fileURL(u"/tmp/a b#c?.mkv"_s).toLocalFile(), u"/tmp/a b#c?.mkv"_s);
}

TEST(QVFileReveal, ShowItemsOnTheFileManagerElseTheFolder) {
    PrivateSessionBus daemon;
    ASSERT_TRUE(daemon.isReady());
    QDBusConnection bus = QDBusConnection::connectToBus(daemon.address(), u"reveal-test"_s);
    ASSERT_TRUE(bus.isConnected());

    FolderOpener opener;
    QDesktopServices::setUrlHandler(u"file"_s, &opener, "open");
    EXPECT_EQ(QVFileReveal::revealFile(u"/tmp/some folder/a #1.mkv"_s, bus), QVFileReveal::Road::Folder);
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0].toLocalFile(), u"/tmp/some folder"_s);

    QProcess mock;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, daemon.address());
    mock.setProcessEnvironment(env);
    mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock.start(u"/usr/bin/python3"_s, {u"-m"_s, u"dbusmock"_s, Service, Path, Service});
    ASSERT_TRUE(mock.waitForStarted(5000));
    ASSERT_TRUE(qvtest::waitUntil([&] { return bus.interface()->isServiceRegistered(Service).value(); }, 10s));
    QDBusMessage add = QDBusMessage::createMethodCall(Service, Path, u"org.freedesktop.DBus.Mock"_s, u"AddMethod"_s);
    add << Service << u"ShowItems"_s << u"ass"_s << u""_s << u""_s;
    ASSERT_EQ(bus.call(add).type(), QDBusMessage::ReplyMessage);

    EXPECT_EQ(QVFileReveal::revealFile(u"/tmp/some folder/a #1.mkv"_s, bus), QVFileReveal::Road::FileManager);
    QList<QVariantList> calls;
    ASSERT_TRUE(qvtest::waitUntil([&] { return !(calls = showItemsCalls(bus)).isEmpty(); }, 5s));
    ASSERT_EQ(calls[0].size(), 2);
    EXPECT_EQ(calls[0][0].toStringList(), QStringList{u"file:///tmp/some%20folder/a%20%231.mkv"_s});
    EXPECT_EQ(calls[0][1].toString(), QString());
    EXPECT_EQ(opener.opened.size(), 1);

    QDesktopServices::unsetUrlHandler(u"file"_s);
    QDBusConnection::disconnectFromBus(u"reveal-test"_s);
    mock.kill();
    mock.waitForFinished(5000);
}

} // namespace

#include "QVFileRevealTest.moc"
