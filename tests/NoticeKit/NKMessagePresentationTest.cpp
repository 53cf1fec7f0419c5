// Presenting messages on the offscreen platform: the alert, its buttons and their
// actions, the order of the statuses, the once-only record and the alert's image.

#include "tests/NoticeKit/NoticeKitTestSupport.h"

#include "NoticeKit/NKEnvironment.h"

#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <limits>

using namespace nktest;
using namespace std::chrono_literals;
using qvtest::ScriptedHttpServer;

namespace {

QByteArray pngBytes(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Goes through the defaults file on disk, so a check on it sees what was really recorded and not a
// value still held in memory. A missing file or key gives an invalid variant, which turns into an
// empty list.
QStringList presentedIds() {
    return storedDefault(QStringLiteral("presented-messages")).toStringList();
}

class NKMessagePresentationTest : public NoticeKitTest {
protected:
    static std::shared_ptr<NKMessage> make(const char* json) {
        return std::make_shared<NKMessage>(object(json));
    }

    OpenedUrls opened;
    ScriptedHttpServer server;
};

// Takes each row's message through a whole life: fetched and shown, answered, then fetched again.
// Without a window nothing is reported until the answer, then Completed before Presented; a sheet
// reports Presented while still open and Completed after the press.
TEST_F(NKMessagePresentationTest, StatusOrderAndRecordForModalAlertsAndSheets) {
    struct Case {
        const char* name;
        bool mainWindow;
        QList<NKMessageStatus> beforeAnswer;
        QList<NKMessageStatus> afterAnswer;
    };
    const QList<Case> cases{
        {"application-modal without a window",
         false,
         {},
         {NKMessageStatusCompleted, NKMessageStatusPresented}},
        {"sheet on the main window",
         true,
         {NKMessageStatusPresented},
         {NKMessageStatusPresented, NKMessageStatusCompleted}},
    };
    int row = 0;
    for (const Case& c : cases) {
        // Declared inside the loop, so a row's window is gone before the next row starts. It stays
        // null in the first row, where it doubles as the expected parent of the alert.
        std::unique_ptr<QMainWindow> window;
        if (c.mainWindow) {
            window = std::make_unique<QMainWindow>();
            window->show();
        }
        // Rows share one defaults file, so each needs an id of its own: order-1, then order-2.
        // With a shared id the second row would be ignored as already shown.
        const QString id = QStringLiteral("order-%1").arg(++row);
        const QByteArray document =
            R"({"id": ")" + id.toUtf8() + R"(", "title": "Hello", "buttons": [{"type": "cancel"}]})";
        server.setDefaultResponse(ScriptedHttpServer::Response::withBody(document));
        log = {};

        NKMessage::presentMessageWithURL(server.baseUrl(), log.completion());
        ASSERT_TRUE(qvtest::waitUntil([] { return visibleAlert() != nullptr; })) << c.name;
        QMessageBox* alert = visibleAlert();
        EXPECT_EQ(alert->windowModality(), c.mainWindow ? Qt::WindowModal : Qt::ApplicationModal) << c.name;
        EXPECT_EQ(alert->parentWidget(), window.get()) << c.name;
        EXPECT_EQ(log.statuses, c.beforeAnswer) << c.name;
        // A sheet counts as shown as soon as it is up; a modal alert once it is answered.
        EXPECT_EQ(presentedIds().contains(id), c.mainWindow) << c.name;

        pressButton(alert, 0);
        ASSERT_TRUE(qvtest::waitUntil([&] { return log.calls() == 2; })) << c.name;
        EXPECT_EQ(log.statuses, c.afterAnswer) << c.name;
        EXPECT_EQ(presentedIds().count(id), 1) << c.name;
        EXPECT_EQ(visibleAlert(), nullptr) << c.name;

        // The next check finds it shown and does not repeat it.
        NKMessage::presentMessageWithURL(server.baseUrl(), log.completion());
        ASSERT_TRUE(qvtest::waitUntil([&] { return log.calls() == 3; })) << c.name;
        EXPECT_EQ(log.statuses.back(), NKMessageStatusIgnored) << c.name;
        EXPECT_EQ(visibleAlert(), nullptr) << c.name;
        EXPECT_EQ(presentedIds().count(id), 1) << c.name;
    }
}

// Shows one message once per button and compares what reached the desktop services. The fixture
// catches the file scheme as well, so the empty lists for buttons 2 and 6 show that the URL was
// held back, not merely missed.
TEST_F(NKMessagePresentationTest, PressedButtonPerformsItsAction) {
    const auto message = make(R"({"id": "actions", "buttons": [
        {"type": "open", "value": "https://example.com/offer?a=1"},
        {"type": "cancel", "title": "Later"},
        {"type": "open", "value": "file:///etc/passwd"},
        {"type": "open", "value": "not a url"},
        {"type": "open"},
        {"type": "open", "value": "mailto:help@example.com"},
        {"type": "open", "value": "FILE:/etc/passwd"}]})");
    struct Case {
        int button;
        QList<QUrl> opened;
    };
    // The number is the button's place in the document above. Button 6 repeats the local file with
    // an upper-case scheme, which QUrl folds to lower case, so the spelling must not change the
    // outcome.
    const QList<Case> cases{
        {0, {QUrl("https://example.com/offer?a=1")}},
        {1, {}},
        {2, {}}, // a document from the network does not get local files opened
        {3, {}},
        {4, {}},
        {5, {QUrl("mailto:help@example.com")}},
        {6, {}},
    };
    for (const Case& c : cases) {
        opened.urls.clear();
        log = {};
        // present() shows the message again although the first answer recorded it.
        EXPECT_TRUE(message->presentWithCompletion(log.completion()));
        ASSERT_TRUE(qvtest::waitUntil([] { return visibleAlert() != nullptr; })) << c.button;
        pressButton(visibleAlert(), c.button);
        ASSERT_TRUE(qvtest::waitUntil([&] { return log.calls() == 2; })) << c.button;
        EXPECT_EQ(visibleAlertCount(), 0) << c.button;
        EXPECT_EQ(opened.urls, c.opened) << c.button;
    }
}

// Responses number the buttons from 1000, so with one button 1000 is index 0, 1001 is index 1,
// past the end, and 999 would be index -1. Taking 1000 from the lowest int overflows, so the range
// has to be settled without that subtraction in int.
TEST_F(NKMessagePresentationTest, ResponseOutsideTheButtonsDoesNothing) {
    const QVariantList buttons =
        make(R"({"buttons": [{"type": "open", "value": "https://example.com/"}]})")->buttons();
    const QList<std::pair<int, int>> responsesAndOpened{
        {1000, 1},
        {1001, 0},
        {999, 0},
        {-1, 0},
        {std::numeric_limits<int>::min(), 0},
        {std::numeric_limits<int>::max(), 0},
    };
    for (const auto& [response, expected] : responsesAndOpened) {
        opened.urls.clear();
        NKMessage::performActionWithButtons(buttons, response);
        EXPECT_EQ(opened.urls.size(), expected) << response;
    }
}

// Runs a real event loop per row and takes its return code as the result: 0 when the exit button
// ended it, 1 when the failsafe did. The second row presses nothing, and its string "yes" has to
// count as true for the loop to end in time.
TEST_F(NKMessagePresentationTest, ExitQuitsTheApplication) {
    struct Case {
        const char* name;
        const char* document;
        bool pressInAlert;
    };
    const QList<Case> cases{
        {"pressed in the alert", R"({"id": "bye", "buttons": [{"type": "exit"}, {"type": "cancel"}]})", true},
        {"auto-activated", R"({"id": "bye", "buttons": [{"type": "exit", "auto-activated": "yes"}]})", false},
    };
    for (const Case& c : cases) {
        const auto message = make(c.document);
        // Quitting has no effect before the loop runs, so the message is presented from a zero
        // timer that fires once exec has started. The press follows directly, which relies on the
        // alert being visible when present returns.
        QTimer::singleShot(0, [&] {
            message->present();
            if (c.pressInAlert)
                pressButton(visibleAlert(), 0);
        });
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        failsafe.start(5s);
        EXPECT_EQ(QApplication::exec(), 0) << c.name;
        EXPECT_EQ(visibleAlertCount(), 0) << c.name;
    }
}

// The log is not reset between the checks, so calls and opened URLs both grow by one per check.
// The auto-activated button acts although a cancel button stands before it, and acts again because
// nothing was recorded.
TEST_F(NKMessagePresentationTest, AutoActivatedButtonActsAtEveryCheckWithoutAlertOrRecord) {
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody(R"({"id": "update", "buttons": [
        {"type": "cancel"},
        {"type": "open", "value": "https://example.com/update", "auto-activated": true}]})"));
    for (int check = 1; check <= 2; ++check) {
        NKMessage::presentMessageWithURL(server.baseUrl(), log.completion());
        ASSERT_TRUE(qvtest::waitUntil([&] { return log.calls() == check; }));
        EXPECT_EQ(opened.urls.size(), check);
        EXPECT_EQ(visibleAlertCount(), 0);
    }
    EXPECT_EQ(log.statuses, (QList{NKMessageStatusCompleted, NKMessageStatusCompleted}));
    EXPECT_EQ(opened.urls.value(0), QUrl("https://example.com/update"));
    EXPECT_FALSE(storedDefault(QStringLiteral("presented-messages")).isValid());
}

// A missing title, an empty string and an empty list all fall back to a title chosen by type. A
// map is resolved by preferred language, so with "fr" set it gives "Plus tard", and the number 3
// is turned into text.
TEST_F(NKMessagePresentationTest, ButtonTitles) {
    NKEnvironment::setPreferredLanguages(QStringList{"fr"});
    const QList<std::pair<const char*, QString>> cases{
        {R"({"type": "exit"})", "Exit"},
        {R"({"type": "open", "title": ""})", "Open"},
        {R"({"type": "cancel", "title": []})", "Cancel"},
        {R"({"type": "cancel", "title": {"en": "Not now", "fr": "Plus tard"}})", "Plus tard"},
        {R"({"type": "open", "title": 3})", "3"},
    };
    for (const auto& [button, expected] : cases)
        EXPECT_EQ(NKMessage::titleWithButton(object(button)), expected) << button;
}

TEST_F(NKMessagePresentationTest, AlertShowsTheTextsAsPlainTextAndTheButtonsInDocumentOrder) {
    const auto message = make(R"({"title": "<b>Sale</b>", "message": "<i>50% off</i> & more", "buttons": [
        {"type": "open", "title": "Tell me & more", "value": "https://example.com/"},
        {"type": "exit"},
        {"type": "cancel", "title": "Not now"}]})");
    message->present();
    QMessageBox* alert = visibleAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "<b>Sale</b>");
    EXPECT_EQ(alert->informativeText(), "<i>50% off</i> & more");
    int textLabels = 0;
    // Looks at the labels inside the box, because text() returns the same string whether it is
    // drawn as markup or not. The count of two afterwards keeps the loop from passing without
    // having found the labels.
    for (QLabel* label : alert->findChildren<QLabel*>()) {
        if (label->text().contains("Sale") || label->text().contains("50%")) {
            ++textLabels;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_EQ(textLabels, 2);
    QStringList titles;
    QList<int> positions;
    for (QAbstractButton* button : alert->buttons()) {
        // Button text uses a single ampersand to mark a shortcut and a double one for a literal,
        // so the pair is folded back before comparing with the document.
        titles.append(button->text().replace("&&", "&"));
        // Mapped to the alert so that all positions share one origin. Sorted x values mean the
        // buttons stand left to right in document order, where a button box would by default
        // arrange them by role for the platform.
        positions.append(button->mapTo(alert, QPoint()).x());
    }
    EXPECT_EQ(titles, (QStringList{"Tell me & more", "Exit", "Not now"}));
    EXPECT_TRUE(std::is_sorted(positions.cbegin(), positions.cend()));
    EXPECT_EQ(alert->escapeButton(), alert->buttons().at(2));
    EXPECT_EQ(static_cast<QAbstractButton*>(alert->defaultButton()), alert->buttons().at(0));
}

// In every row the alert must still appear, whatever becomes of its image. The local file is a
// real, decodable picture, so its row gets no pixmap because of where the file lies, not because
// it is missing or broken.
TEST_F(NKMessagePresentationTest, AlertImageIsLoadedAndAFailureKeepsTheStandardIcon) {
    QTemporaryDir folder;
    const QString localImage = folder.filePath("icon.png");
    QFile file(localImage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngBytes({32, 32}));
    file.close();
    server.setResponder(
        [](const ScriptedHttpServer::Request& request) -> std::optional<ScriptedHttpServer::Response> {
            if (request.path() == "/icon.png")
                return ScriptedHttpServer::Response::withBody(pngBytes({128, 96}), "image/png");
            // A valid picture of only 32000 pixels in all, but 8000 wide, so a bound on the sides
            // catches it where one on the area might not.
            if (request.path() == "/huge.png")
                return ScriptedHttpServer::Response::withBody(pngBytes({8000, 4}), "image/png");
            return ScriptedHttpServer::Response::withBody("this is not an image", "image/png");
        });
    struct Case {
        const char* name;
        QVariant image;
        bool pixmap;
    };
    const QList<Case> cases{
        {"served image", server.url("/icon.png").toString(), true},
        {"image data", pngBytes({16, 16}), true},
        {"undecodable body", server.url("/garbage.png").toString(), false},
        {"image too large", server.url("/huge.png").toString(), false},
        {"not a URL", "ht tp://bad url", false},
        {"local file", QUrl::fromLocalFile(localImage).toString(), false},
        {"unreachable", "http://127.0.0.1:1/icon.png", false},
        {"wrong type", QVariantList{"https://example.com/icon.png"}, false},
    };
    for (const Case& c : cases) {
        // The image is inserted after decoding because JSON cannot carry the raw bytes of the
        // "image data" row.
        QVariantMap document = object(R"({"buttons": [{"type": "cancel"}]})");
        document.insert("image", c.image);
        EXPECT_TRUE(std::make_shared<NKMessage>(document)->present()) << c.name;
        ASSERT_TRUE(qvtest::waitUntil([] { return visibleAlert() != nullptr; })) << c.name;
        QMessageBox* alert = visibleAlert();
        if (c.pixmap) {
            EXPECT_FALSE(alert->iconPixmap().isNull()) << c.name;
            EXPECT_LE(alert->iconPixmap().width(), 64) << c.name;
        } else {
            // Setting a pixmap would reset icon() to NoIcon, so Information shows that none was
            // set.
            EXPECT_EQ(alert->icon(), QMessageBox::Information) << c.name;
        }
        pressButton(alert, 0);
        ASSERT_TRUE(qvtest::waitUntil([] { return visibleAlertCount() == 0; })) << c.name;
    }
}

// Checks go on while an alert waits for its answer: they never stack a second copy of the
// message, nor attach one to the open alert.
TEST_F(NKMessagePresentationTest, ChecksWhileAnAlertIsOpenShowNoSecondOne) {
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody(
        R"({"id": "once", "title": "Hello", "buttons": [{"type": "cancel"}]})"));
    QTimer timer;
    // The timer is never started. The test calls its handler directly and so decides when each
    // check happens; the handler takes the URL from this property.
    timer.setProperty("userInfo", QVariantMap{{QStringLiteral("url"), server.baseUrl()}});
    for (int tick = 1; tick <= 3; ++tick) {
        NKMessage::scheduledTimerFired(timer);
        ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == tick; }));
        qvtest::spinEventLoop(100ms); // the answer is decoded and presented, or not
        EXPECT_EQ(visibleAlertCount(), 1) << "tick " << tick;
    }
    QMessageBox* alert = visibleAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->parentWidget(), nullptr);
    pressButton(alert, 0);
    ASSERT_TRUE(qvtest::waitUntil([] { return visibleAlertCount() == 0; }));
    EXPECT_EQ(presentedIds(), QStringList{QStringLiteral("once")});
    // Answered: the next check finds it shown.
    NKMessage::scheduledTimerFired(timer);
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == 4; }));
    qvtest::spinEventLoop(100ms);
    EXPECT_EQ(visibleAlertCount(), 0);
}

// Both refusals report through the completion before the call returns, which is why the statuses
// are read without waiting. Neither message may end up in the record, or a later check would take
// it as shown.
TEST_F(NKMessagePresentationTest, NothingIsShownForAnInvalidMessageOrWhenPresentingIsRefused) {
    class Refusing : public NKMessage {
    public:
        using NKMessage::NKMessage;
        bool canPresentMessages() const override { return false; }
    };
    const auto invalid = make(R"({"id": "invalid", "buttons": [{"type": "dismiss"}]})");
    EXPECT_FALSE(invalid->presentIfNeededWithCompletion(log.completion()));
    const auto refusing =
        std::make_shared<Refusing>(object(R"({"id": "refused", "buttons": [{"type": "cancel"}]})"));
    EXPECT_FALSE(refusing->presentIfNeededWithCompletion(log.completion()));
    EXPECT_EQ(log.statuses, (QList{NKMessageStatusInvalid, NKMessageStatusCannotPresent}));
    EXPECT_EQ(visibleAlertCount(), 0);
    EXPECT_TRUE(presentedIds().isEmpty());
}

} // namespace
