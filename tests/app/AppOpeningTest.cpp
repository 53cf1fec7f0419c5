#include "app/AppDelegate.h"
#include "app/QVAppMenu.h"
#include "app/QVOpenURLWindowController.h"
#include "app/QVPasteboardWatcher.h"

#include "core/kd/KDURLRequest.h"
#include "platform/foundation/FileURL.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/TestHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

TEST(OpenURLDialogTest, WhatCountsAsAnAddress) {
    struct Case {
        QString text;
        bool valid;
    };
    const Case cases[] = {
        {u"magnet:?xt=urn:btih:0123456789abcdef"_s, true},
        {u"MAGNET:?xt=urn:btih:0123"_s, true},
        {u"http://x"_s, true},
        {u"https://example.org/film.mkv"_s, true},
        {u"www.x.com/a"_s, false},
        {u"abc"_s, false},
        {u"file:///a"_s, false},
        {QString(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVOpenURLWindowController::isValidURL(QUrl(c.text)), c.valid) << c.text.toStdString();
}

TEST(OpenURLDialogTest, HistoryCompletionAndTheOpenButton) {
    const QStringList history{u"https://b.example/1"_s, u"http://a.example/2"_s, u"https://c.example/3"_s};
    EXPECT_EQ(QVOpenURLWindowController::historyAfterOpening(history, u"http://a.example/2"_s),
              (QStringList{u"http://a.example/2"_s, u"https://b.example/1"_s, u"https://c.example/3"_s}));
    EXPECT_EQ(QVOpenURLWindowController::historyAfterOpening({}, u"magnet:?x"_s), QStringList{u"magnet:?x"_s});

    QVOpenURLWindowController dialog(history);
    EXPECT_EQ(dialog.numberOfItemsInComboBox(), 3);
    EXPECT_EQ(dialog.comboBoxIndexOfItemWithStringValue(u"https://c.example/3"_s), 2);
    EXPECT_EQ(dialog.comboBoxIndexOfItemWithStringValue(u"nope"_s), -1);
    EXPECT_EQ(dialog.comboBoxCompletedString(u"ht"_s), u"https://b.example/1"_s);
    EXPECT_EQ(dialog.comboBoxCompletedString(u"http:"_s), u"http://a.example/2"_s);
    EXPECT_EQ(dialog.comboBoxCompletedString(u"HT"_s), std::nullopt) << "completion is case-sensitive";

    dialog.comboBox()->setEditText({});
    EXPECT_FALSE(dialog.openButton()->isEnabled());
    dialog.comboBox()->setEditText(u"x"_s);
    EXPECT_TRUE(dialog.openButton()->isEnabled());
}

TEST(OpenURLDialogTest, AnInvalidAddressIsAnsweredAndTheDialogStays) {
    QVOpenURLWindowController dialog({});
    dialog.show();
    int result = -1;
    QObject::connect(&dialog, &QDialog::finished, [&](int code) { result = code; });
    dialog.comboBox()->setEditText(u"<b>www.x.com/a</b>"_s);
    dialog.comboBoxReturnPressed();
    ASSERT_TRUE(dialog.alert());
    EXPECT_EQ(dialog.alert()->text(), u"Cannot open URL"_s);
    EXPECT_EQ(dialog.alert()->informativeText(), u"'<b>www.x.com/a</b>' is not a valid URL."_s);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(dialog.URL().isEmpty());
    dialog.alert()->close();

    dialog.comboBox()->setEditText(u"magnet:?xt=urn:btih:abc"_s);
    dialog.openClicked();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog.URL(), QUrl(u"magnet:?xt=urn:btih:abc"_s));

    // An address that cannot be opened is named without its password.
    QVOpenURLWindowController refusing({});
    refusing.setOpener([](const QUrl&) { return false; });
    refusing.show();
    refusing.comboBox()->setEditText(u"http://bob:s3cret-pw@127.0.0.1:9/a%20film.mkv"_s);
    refusing.comboBoxReturnPressed();
    ASSERT_TRUE(refusing.alert());
    EXPECT_EQ(refusing.alert()->informativeText(), u"'http://bob@127.0.0.1:9/a%20film.mkv' cannot be opened."_s);
    refusing.alert()->close();
    for (const auto& [typed, shown] : {std::pair{u"http://bob:pw@h/a:b@c"_s, u"http://bob@h/a:b@c"_s},
                                       {u"http://bob@h:80/x"_s, u"http://bob@h:80/x"_s},
                                       {u"http://h:80/x@y"_s, u"http://h:80/x@y"_s},
                                       {u"ftp://a:b:c@h"_s, u"ftp://a@h"_s}})
        EXPECT_EQ(QVOpenURLWindowController::withoutPassword(typed), shown);
}

namespace {

struct Offers {
    bool enabled = true;
    QList<QUrl> offered;
    QVPasteboardWatcher::Hooks hooks() {
        return {[this] { return enabled; },
                [](const QUrl& url) { return url.scheme() == u"magnet"_s || url.path().endsWith(u".torrent"_s); },
                [this](const QUrl& url) { offered << url; }};
    }
};

void copy(const QString& text) {
    QApplication::clipboard()->setText(text);
}

} // namespace

TEST(PasteboardWatcherTest, AMagnetLinkIsOfferedOnceEvenAcrossLaunches) {
    const QString magnet = u"magnet:?xt=urn:btih:0123456789&dn=<b>Film</b>"_s;
    copy(magnet);
    Offers offers;
    {
        QVPasteboardWatcher watcher(QApplication::clipboard(), offers.hooks());
        watcher.startCheckingPasteboard();
        ASSERT_EQ(offers.offered.size(), 1) << "the first look reads what is there";
        EXPECT_EQ(offers.offered.first(), QUrl(magnet));
        copy(magnet);
        watcher.checkPasteboard();
        EXPECT_EQ(offers.offered.size(), 1);
    }
    QVPasteboardWatcher nextLaunch(QApplication::clipboard(), offers.hooks());
    nextLaunch.startCheckingPasteboard();
    EXPECT_EQ(offers.offered.size(), 1) << "offered in an earlier run";
    // Another link, then the first again: the first is offered again.
    copy(u"https://example.org/a.torrent"_s);
    nextLaunch.checkPasteboard();
    copy(magnet);
    nextLaunch.checkPasteboard();
    EXPECT_EQ(offers.offered.size(), 3);
}

TEST(PasteboardWatcherTest, PlainTextLongTextAndTheSettingOffOfferNothing) {
    Offers offers;
    offers.enabled = false;
    QVPasteboardWatcher watcher(QApplication::clipboard(), offers.hooks());
    copy(u"magnet:?xt=urn:btih:off"_s);
    watcher.startCheckingPasteboardIfNeeded();
    EXPECT_FALSE(watcher.isChecking());
    watcher.checkPasteboard();
    EXPECT_TRUE(offers.offered.isEmpty());

    offers.enabled = true;
    watcher.startCheckingPasteboardIfNeeded();
    EXPECT_TRUE(watcher.isChecking());
    ASSERT_EQ(offers.offered.size(), 1) << "turning the setting on offers the link then copied";
    copy(u"just some words"_s);
    watcher.checkPasteboard();
    copy(u"magnet:?xt=urn:btih:"_s + QString(QVPasteboardWatcher::MaximumTextSize, u'a'));
    watcher.checkPasteboard();
    EXPECT_EQ(offers.offered.size(), 1);
    watcher.stopCheckingPasteboard();
    EXPECT_FALSE(watcher.isChecking());
}

// An argument is taken as the bytes it came as: a name that is not UTF-8 becomes the file
// URL of those very bytes (decoded as text it would name no file); a UTF-8 one gets the
// URL it always had, and an address stays as it reads.
TEST(AppArgumentsTest, ArgumentsBecomeURLsOfTheirBytes) {
    const QByteArray folder = QFile::encodeName(QDir::cleanPath(qvtest::testRoot())) + "/arguments";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    const QByteArray latin = folder + "/Caf\xE9.Society.2016.720p.mkv";
    const int fd = ::open(latin.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFile::decodeName(folder)));
    for (const QByteArray& argument : {latin, QByteArray("Caf\xE9.Society.2016.720p.mkv"),
                                       QByteArray("./../arguments/Caf\xE9.Society.2016.720p.mkv")}) {
        const QUrl url = AppDelegate::urlWithArgument(argument);
        EXPECT_TRUE(url.isLocalFile()) << argument.constData();
        EXPECT_EQ(platform::FileURL::pathOf(url), latin);
        EXPECT_TRUE(url.toString(QUrl::FullyEncoded).endsWith(u"/Caf%E9.Society.2016.720p.mkv"_s));
    }
    // A missing file without a scheme is a path too; so is a UTF-8 name, as before.
    EXPECT_EQ(platform::FileURL::pathOf(AppDelegate::urlWithArgument("gone\xE8.mkv")), folder + "/gone\xE8.mkv");
    EXPECT_EQ(AppDelegate::urlWithArgument(u"Café Society.mkv"_s.toUtf8()),
              QUrl::fromLocalFile(QFileInfo(u"Café Society.mkv"_s).absoluteFilePath()));
    EXPECT_EQ(AppDelegate::urlWithArgument("http://example.org/Caf%E9.mkv"), QUrl(u"http://example.org/Caf%E9.mkv"_s));
    EXPECT_EQ(AppDelegate::urlWithArgument("quenvo://play?url=x"), QUrl(u"quenvo://play?url=x"_s));
    ASSERT_TRUE(QDir::setCurrent(before));
    ::unlink(latin.constData());
}

namespace {

// Runs `whileShown` on the open-URL dialog once File > Open URL has shown it, from inside
// the dialog's own modal loop; false when no dialog showed.
bool withOpenURLDialog(AppDelegate& delegate, const std::function<void(QVOpenURLWindowController&)>& whileShown) {
    bool shown = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QVOpenURLWindowController*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || shown)
            return;
        shown = true;
        poll.stop();
        whileShown(*dialog);
    });
    poll.start();
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    giveUp.start(20000);
    delegate.performMenuCommand(QVMenuCommand::OpenURL, 0);
    return shown;
}

QStringList rowsOf(const QVOpenURLWindowController& dialog) {
    QStringList rows;
    for (int i = 0; i < dialog.comboBox()->count(); ++i)
        rows << dialog.comboBox()->itemText(i);
    return rows;
}

} // namespace

// File > Open URL, as a person takes it: an address typed with a password opens with it,
// but the history neither keeps nor shows the password (a person retypes it). Entries an
// older build stored with one lose it when read; one that is no valid address and holds a
// password is no row at all and is not stored again.
TEST(OpenURLDialogTest, TheHistoryKeepsNoPassword) {
    auto& defaults = platform::UserDefaults::standard();
    const QString key = QString::fromLatin1(QVOpenURLWindowController::HistoryKey);
    defaults.setObject(key, QStringList{u"http://ann:old-secret@127.0.0.1:9/old.mkv"_s,
                                        u"http://eve:bad-secret@[::1/broken"_s, u"https://b.example/1"_s});
    const auto delegate = std::make_shared<AppDelegate>();
    const qvtest::NotificationRecorder requests{
        {QString(KDURLRequestWillStartNotification), QString(KDURLRequestDidFinishNotification)}};
    QStringList rows;
    ASSERT_TRUE(withOpenURLDialog(*delegate, [&](QVOpenURLWindowController& dialog) {
        rows = rowsOf(dialog);
        dialog.comboBox()->setEditText(u"http://bob:s3cret-pw@127.0.0.1:9/a%20film.mkv"_s);
        QTest::keyClick(dialog.comboBox()->lineEdit(), Qt::Key_Return);
    })) << "no dialog";
    EXPECT_EQ(rows, (QStringList{u"http://ann@127.0.0.1:9/old.mkv"_s, u"https://b.example/1"_s}));
    // The address opened is identified with the product service: that request ends before
    // the test does (left running at the process's end, it was reported as leaked).
    EXPECT_TRUE(qvtest::waitUntil([&] {
        const int started = requests.count(QString(KDURLRequestWillStartNotification));
        return started > 0 && requests.count(QString(KDURLRequestDidFinishNotification)) == started;
    })) << "the address's identification did not end";

    defaults.synchronize();
    QFile stored(defaults.filePath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray bytes = stored.readAll();
    for (const char* secret : {"s3cret", "old-secret", "bad-secret"})
        EXPECT_FALSE(bytes.contains(secret)) << secret << " reached the defaults file";
    EXPECT_EQ(defaults.objectForKey(key).toStringList(),
              (QStringList{u"http://bob@127.0.0.1:9/a%20film.mkv"_s, u"http://ann@127.0.0.1:9/old.mkv"_s,
                           u"https://b.example/1"_s}));

    // Read again, the list is as stored: nothing to drop, nothing empty.
    ASSERT_TRUE(withOpenURLDialog(*delegate, [&](QVOpenURLWindowController& dialog) {
        rows = rowsOf(dialog);
        dialog.cancelClicked();
    }));
    EXPECT_EQ(rows, defaults.objectForKey(key).toStringList());
}
