// Fetching the message document from a scripted server on 127.0.0.1: the "X-Notice"
// header, the check count, bad answers, and the check timer's schedule.

#include "tests/NoticeKit/NoticeKitTestSupport.h"

#include "NoticeKit/NKEnvironment.h"
#include "NoticeKit/NKUserDefaults.h"

#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QApplication>
#include <QSysInfo>
#include <QTcpServer>
#include <QTimer>

#include <limits>

#include <sys/utsname.h>

using namespace nktest;
using namespace std::chrono_literals;
using qvtest::ScriptedHttpServer;

namespace {

// Defaults key of the check count. The tests read it back through storedDefault(), and one seeds
// it through NKUserDefaults, so its spelling has to match the key the fetch code counts under.
const QString numberOfChecks = QStringLiteral("number-of-message-checks");

// GoogleTest builds a new fixture object for each test, so the server's request list starts empty
// and indexes such as requests().at(2) count from the test's own first request. The completions
// collect in the log, whose messages, errors and statuses are read by position or from the back.
class NKMessageFetchTest : public NoticeKitTest {
protected:
    // Fetches the server's document once and waits for the completion.
    void fetch(const QUrl& url) {
        // Waiting for growth over the earlier count, not for a fixed number, lets one test call
        // fetch() several times. A failed ASSERT leaves only this helper, so the calling test
        // still runs on.
        const int before = log.calls();
        NKMessage::messageWithURL(url, log.completion());
        ASSERT_TRUE(qvtest::waitUntil([&] { return log.calls() > before; }));
    }

    // The timer belongs to the runtime singleton and not to the fixture, so a test that schedules
    // checks can read or shorten the interval here, and the timer outlives the test unless it is
    // unscheduled.
    static QTimer& checkTimer() { return NKRuntime::instance()->checkTimer(); }

    ScriptedHttpServer server;
};

// Asks the system for the same machine name the header should carry. EXPECT is used because ASSERT
// cannot return from a function with a result; the zeroed struct makes the text empty if uname()
// fails.
QString uname_machine() {
    struct utsname names {};
    EXPECT_EQ(::uname(&names), 0);
    return QString::fromUtf8(names.machine);
}

// The header is built after the count has gone up: the third request already says 3, and 3 is also
// what the defaults hold afterwards.
TEST_F(NKMessageFetchTest, ThirdCheckSendsTheSortedFormEncodedClientDescription) {
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("{}"));
    // The space and the parentheses are there to be escaped: "1.0 (2)" has to arrive as
    // 1.0%20%282%29.
    setInfo("CFBundleVersion", "1.0 (2)");
    setInfo("CFBundleShortVersionString", "2.5");
    for (int check = 0; check < 3; ++check)
        fetch(server.url("/message.json"));

    const QList<ScriptedHttpServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    // The fields stand in name order, which puts "bundle-short-version" before "bundle-version"
    // and "os" after "number-of-checks". The bundle identifier is pasted in unescaped, so it must
    // hold only characters that the form encoding leaves alone.
    QString expected = "bundle-identifier=" + bundleIdentifier +
                       "&bundle-short-version=2.5&bundle-version=1.0%20%282%29&machine=" + uname_machine() +
                       "&number-of-checks=3&os=OSX";
    // Qt answers "unknown" when it cannot tell the system's version, and the header is then
    // expected to end at "os=OSX". Otherwise "os-version" sorts last, so it can simply be
    // appended.
    if (const QString version = QSysInfo::productVersion(); version != "unknown")
        expected += "&os-version=" + QString::fromLatin1(QUrl::toPercentEncoding(version));
    EXPECT_EQ(QString::fromUtf8(requests.at(2).header("X-Notice")), expected);
    EXPECT_EQ(requests.at(2).method, "GET");
    EXPECT_EQ(requests.at(2).target, "/message.json");
    EXPECT_EQ(storedDefault(numberOfChecks).toLongLong(), 3);
}

// An invalid QVariant takes the field out of the host's information. The header must then drop the
// name as well as the value, not send an empty "bundle-version=".
TEST_F(NKMessageFetchTest, AbsentInfoFieldsAreLeftOutOfTheHeader) {
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("{}"));
    setInfo("CFBundleVersion", QVariant());
    setInfo("CFBundleShortVersionString", QVariant());
    fetch(server.baseUrl());
    // value(0) gives a default-made request when none arrived, so the test fails on the text below
    // and does not read past the list.
    const QString header = QString::fromUtf8(server.requests().value(0).header("X-Notice"));
    EXPECT_TRUE(header.startsWith("bundle-identifier=" + bundleIdentifier + "&machine="))
        << header.toStdString();
    // The short version needs no check of its own: the prefix above already demands that "machine"
    // directly follows the identifier.
    EXPECT_FALSE(header.contains("bundle-version")) << header.toStdString();
}

// The names come out in QMap's key order, which compares character codes, so "B" precedes "a".
// Names are escaped like values, an empty value keeps its "=", and no fields at all give an empty
// string.
TEST_F(NKMessageFetchTest, FormEncodingSortsNamesAndEscapesEveryReservedCharacter) {
    struct Case {
        QMap<QString, QString> fields;
        QString expected;
    };
    // Text outside ASCII is escaped byte by byte from its UTF-8 form, so "é" becomes %C3%A9.
    // Letters, digits and "-._~" pass through unchanged, while "&" and "=" inside a value are
    // escaped so that they cannot split the form.
    const QList<Case> cases{
        {{{"bundle-version", "1.0 (2)"}}, "bundle-version=1.0%20%282%29"},
        {{{"b", "x&y=z"}, {"a", "1"}}, "a=1&b=x%26y%3Dz"},
        {{{"b", ""}, {"B", ""}, {"a", ""}}, "B=&a=&b="},
        {{{"k k", "é"}}, "k%20k=%C3%A9"},
        {{{"r", "!*'();:@&=+$,/?%#[]"}}, "r=%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {{{"u", "Az09-._~"}}, "u=Az09-._~"},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NKMessage::stringByEncodingForm(c.fields), c.expected) << c.expected.toStdString();
}

// The count measures attempts, not answers: each case ends in a Network error without a message,
// and the stored number still goes up by one, even when there is no URL to ask.
TEST_F(NKMessageFetchTest, CheckCountRisesWhenTheRequestFails) {
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Closing the listener afterwards leaves an address
    // on this machine where nothing listens, so the connection is refused without a long wait.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl unreachable(QStringLiteral("http://127.0.0.1:%1/message.json").arg(closed.serverPort()));
    closed.close();
    struct Case {
        const char* name;
        QVariant infoURL; // "NKMessageURL"
        QUrl url;         // given to the fetch
        bool logsInvalidURL;
    };
    // The last three cases pass an empty URL, so the host's "NKMessageURL" decides. A missing
    // value is an ordinary state and logs nothing; a list or an empty string is reported as
    // invalid.
    const QList<Case> cases{
        {"unreachable host", QVariant(), unreachable, false},
        {"no message URL", QVariant(), QUrl(), false},
        {"message URL of the wrong type", QVariantList{"https://example.com"}, QUrl(), true},
        {"empty message URL", QString(""), QUrl(), true},
    };
    qint64 checks = 0;
    for (const Case& c : cases) {
        setInfo("NKMessageURL", c.infoURL);
        // A capture of its own for each case keeps a warning logged by one case from satisfying
        // the next.
        const LogCapture logs;
        fetch(c.url);
        ++checks;
        EXPECT_EQ(log.messages.back(), nullptr) << c.name;
        // This has to be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(log.errors.back().has_value()) << c.name;
        EXPECT_EQ(log.errors.back()->domain, NKError::Network) << c.name;
        EXPECT_EQ(storedDefault(numberOfChecks).toLongLong(), checks) << c.name;
        EXPECT_EQ(logs.contains("Invalid NKMessageURL of class "), c.logsInvalidURL) << c.name;
    }
}

// The stored value is read leniently and then raised by one: 41.7 is cut to 41 and sends 42, and "
// 41 checks" is read up to the end of its number. Text without a number and a list count as 0 and
// send 1. A negative count is treated as 0 too, so -3 sends 1 and not -2.
TEST_F(NKMessageFetchTest, CheckCountContinuesFromTheStoredValue) {
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("{}"));
    struct Case {
        QVariant stored;
        // The "&" on both sides makes the match exact, so 42 is not found inside 142 or 421. This
        // works because the count is neither the first nor the last field of the header.
        QByteArray sent;
    };
    // A count written by hand or by another version may be a double or a string.
    const QList<Case> cases{
        {41, "&number-of-checks=42&"},    {41.7, "&number-of-checks=42&"},
        {"41", "&number-of-checks=42&"},  {" 41 checks", "&number-of-checks=42&"},
        {"none", "&number-of-checks=1&"}, {QVariantList{41}, "&number-of-checks=1&"},
        {-3, "&number-of-checks=1&"},
    };
    for (const Case& c : cases) {
        // Replaces the count that the previous case's fetch has just stored, so the cases do not
        // depend on their order.
        NKUserDefaults::setObject(numberOfChecks, c.stored);
        fetch(server.baseUrl());
        EXPECT_TRUE(server.requests().back().header("X-Notice").contains(c.sent))
            << c.stored.toString().toStdString() << " sent "
            << server.requests().back().header("X-Notice").constData();
    }
}

// A "url" in the timer's user info wins over the host's "NKMessageURL". A null, a string or no
// user info at all falls back to the host's URL.
TEST_F(NKMessageFetchTest, TimerChecksTheUrlOfItsUserInfoOrElseTheHostUrl) {
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody(""));
    setInfo("NKMessageURL", server.url("/host.json").toString());
    struct Case {
        QVariant userInfo;
        QByteArray target;
    };
    const QList<Case> cases{
        {QVariantMap{{"url", server.url("/given.json")}}, "/given.json"},
        {QVariantMap{{"url", QVariant::fromValue(nullptr)}}, "/host.json"},
        // Only a URL counts: a string in its place is ignored.
        {QVariantMap{{"url", server.url("/string.json").toString()}}, "/host.json"},
        {QVariant(), "/host.json"},
    };
    for (const Case& c : cases) {
        // The timer is never started. It only carries the "userInfo" property into
        // scheduledTimerFired(), which is called by hand as if the timer had ticked.
        QTimer timer;
        timer.setProperty("userInfo", c.userInfo);
        const int before = server.requestCount();
        NKMessage::scheduledTimerFired(timer);
        ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() > before; }));
        EXPECT_EQ(server.requests().back().target, c.target);
    }
}

// The library adds its "X-Notice" header to the caller's request and must leave the rest alone:
// verb, query string, custom header, content type and body.
TEST_F(NKMessageFetchTest, TheCallersMethodHeadersAndBodyTravelAsGiven) {
    server.setDefaultResponse(
        ScriptedHttpServer::Response::withBody(R"({"id": "m", "buttons": [{"type": "cancel"}]})"));
    QNetworkRequest request(server.url("/messages?lang=de"));
    request.setRawHeader("X-Custom", "kept");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // QNetworkRequest holds neither verb nor body, so NKMessageRequest carries them beside it.
    NKMessage::messageWithRequest(NKMessageRequest(request, "POST", R"({"since": 3})"), log.completion());
    ASSERT_TRUE(qvtest::waitUntil([&] { return log.calls() == 1; }));
    ASSERT_TRUE(log.messages.front());
    const ScriptedHttpServer::Request sent = server.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/messages?lang=de");
    EXPECT_EQ(sent.body, R"({"since": 3})");
    EXPECT_EQ(sent.header("X-Custom"), "kept");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_TRUE(sent.header("X-Notice").contains("number-of-checks=1")) << sent.header("X-Notice").constData();
    // A plain request, and the URL forms, stay a GET without a body.
    fetch(server.url("/plain"));
    EXPECT_EQ(server.requests().back().method, "GET");
    EXPECT_TRUE(server.requests().back().body.isEmpty());
}

// A subclass's own canPresentMessages() takes part when the class operations are called for it.
TEST_F(NKMessageFetchTest, ClassOperationsMakeMessagesOfTheClassTheyAreCalledFor) {
    // Differs from NKMessage in one answer only, so a CannotPresent status shows that the override
    // was asked. The inherited constructors let the class templates build it from a decoded
    // document.
    class Refusing : public NKMessage {
    public:
        using NKMessage::NKMessage;
        bool canPresentMessages() const override { return false; }
    };
    server.setDefaultResponse(
        ScriptedHttpServer::Response::withBody(R"({"id": "sub", "buttons": [{"type": "cancel"}]})"));
    NKMessage::messageWithURL<Refusing>(server.baseUrl(), log.completion());
    ASSERT_TRUE(qvtest::waitUntil([&] { return log.calls() == 1; }));
    // The cast gives null for a plain NKMessage, so this fails if the fetch ignores the class it
    // was called for.
    EXPECT_TRUE(std::dynamic_pointer_cast<Refusing>(log.messages.back()));
    NKMessage::presentMessageWithURL<Refusing>(server.baseUrl(), log.completion());
    ASSERT_TRUE(qvtest::waitUntil([&] { return log.calls() == 2; }));
    EXPECT_EQ(log.statuses.back(), NKMessageStatusCannotPresent);
    EXPECT_TRUE(std::dynamic_pointer_cast<Refusing>(log.messages.back()));
    // The check timer makes messages of the class it was scheduled for.
    NKMessage::scheduleMessagePresentationWithURL<Refusing>(server.baseUrl(), 3600);
    // Scheduling makes the third request at once. With an interval of 3600 seconds no tick comes
    // during the test, so the fourth request is caused by calling scheduledTimerFired() by hand.
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == 3; }));
    NKMessage::scheduledTimerFired(checkTimer());
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == 4; }));
    // A scheduled check has no completion to wait for, so the event loop runs a little longer to
    // give an unwanted alert time to appear.
    qvtest::spinEventLoop(100ms);
    EXPECT_EQ(visibleAlertCount(), 0);
    // The timer lives in the runtime, which outlasts this test, so it is stopped here.
    NKMessage::unscheduleMessagePresentation();
}

// The body decides, not the status: a 404 that carries a message document gives a message without
// an error, and a 500 with an HTML page gives a Decoding error, not a Network one.
TEST_F(NKMessageFetchTest, AnyHttpStatusIsDecodedLikeABody) {
    server.enqueue(ScriptedHttpServer::Response::withBody(
        R"({"id": "from-404", "buttons": [{"type": "cancel"}]})", "application/json", 404));
    server.enqueue(ScriptedHttpServer::Response::withBody("<html>Internal error</html>", "text/html", 500));
    fetch(server.baseUrl());
    fetch(server.baseUrl());
    ASSERT_NE(log.messages.at(0), nullptr);
    EXPECT_EQ(log.messages.at(0)->ID(), "from-404");
    EXPECT_FALSE(log.errors.at(0).has_value());
    EXPECT_EQ(log.messages.at(1), nullptr);
    ASSERT_TRUE(log.errors.at(1).has_value());
    EXPECT_EQ(log.errors.at(1)->domain, NKError::Decoding);
}

TEST_F(NKMessageFetchTest, BadAnswersShowNothingAndStillCount) {
    // Lets the unanswered case fail after 300 ms, long before the slow response's delay of 5 s is
    // over.
    NKEnvironment::setTransferTimeout(300ms);
    using Response = ScriptedHttpServer::Response;
    Response slow = Response::withBody(R"({"buttons": [{"type": "cancel"}]})");
    slow.delay = 5s;
    Response dropped;
    dropped.closeWithoutAnswer = true;
    // This document is well formed and has a valid button, so the 2 MiB of text are the only
    // reason to refuse it. It is expected as a Network error, not as a decoding one.
    const QByteArray huge =
        "{\"message\": \"" + QByteArray(2 * 1024 * 1024, 'a') + "\", \"buttons\": [{\"type\": \"cancel\"}]}";
    struct Case {
        const char* name;
        Response response;
        std::optional<NKError::Domain> error; // else: no completion, or Invalid when `invalid`
        bool invalid;
    };
    // Three outcomes are told apart. An empty body means nothing to show and calls no completion.
    // A body that is not a JSON object gives an error with status None. An object without one
    // usable button gives status Invalid and no error; "Cancel" is among those, since types are
    // matched by case.
    const QList<Case> cases{
        {"empty body", Response::withBody(""), std::nullopt, false},
        {"not JSON", Response::withBody("<html>hello</html>"), NKError::Decoding, false},
        {"array", Response::withBody(R"([{"buttons": [{"type": "cancel"}]}])"), NKError::Decoding, false},
        {"wrong types", Response::withBody(R"({"id": [], "title": 5, "buttons": "cancel"})"), std::nullopt,
         true},
        {"wrong button types",
         Response::withBody(R"({"buttons": [{"type": 1}, ["open"], {"type": "Cancel"}]})"), std::nullopt,
         true},
        {"huge body", Response::withBody(huge), NKError::Network, false},
        {"closed without answer", dropped, NKError::Network, false},
        {"no answer in time", slow, NKError::Network, false},
    };
    // Qt sends a request again once when a reused connection closes without an answer:
    // that second try finds the connection closed too.
    server.setDefaultResponse(dropped);
    int checks = 0;
    for (const Case& c : cases) {
        server.enqueue(c.response);
        // Empties the log before the completion is made, so the call count and the positions below
        // refer to this case alone.
        log = {};
        // The wait looks for growth rather than an exact total, because Qt's second try can add a
        // request to a case.
        const int requestsBefore = server.requestCount();
        NKMessage::presentMessageWithURL(server.baseUrl(), log.completion());
        ++checks;
        ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() > requestsBefore; })) << c.name;
        // The empty body reports nothing that could be waited for. For it, the short spin below is
        // what gives a wrong completion the time to show up.
        if (c.error || c.invalid) {
            ASSERT_TRUE(qvtest::waitUntil([&] { return log.calls() > 0; })) << c.name;
        }
        qvtest::spinEventLoop(50ms);
        EXPECT_EQ(visibleAlert(), nullptr) << c.name;
        // Exactly one more for each call, even where Qt has sent the request twice.
        EXPECT_EQ(storedDefault(numberOfChecks).toLongLong(), checks) << c.name;
        if (c.error) {
            ASSERT_EQ(log.calls(), 1) << c.name;
            EXPECT_EQ(log.statuses.at(0), NKMessageStatusNone) << c.name;
            ASSERT_TRUE(log.errors.at(0).has_value()) << c.name;
            EXPECT_EQ(log.errors.at(0)->domain, *c.error) << c.name;
        } else {
            EXPECT_EQ(log.statuses, c.invalid ? QList{NKMessageStatusInvalid} : QList<NKMessageStatus>{})
                << c.name;
        }
    }
}

// A positive interval given by the caller wins, and 0 or -1 leaves the choice to the host's value.
// A missing value, or one that is neither number nor string, means 21,600 s (6 hours). Whatever is
// read below 3,600 s, given or from the host, is raised to that hour.
TEST_F(NKMessageFetchTest, CheckIntervalRules) {
    struct Case {
        const char* name;
        QVariant infoInterval; // "NKMessageCheckInterval"
        double interval;       // given when scheduling
        qint64 expectedMilliseconds;
        bool logsInvalid;
    };
    // Strings are read up to the end of their number, so " 9000.5 seconds" gives 9000.5 s, or
    // 9,000,500 ms. "every day" reads as 0 and is raised to the floor; it does not get the 6-hour
    // default. "1e999" is held at the largest int, since QTimer keeps its interval as an int of
    // milliseconds.
    const QList<Case> cases{
        {"absent", QVariant(), -1, 21'600'000, false},
        {"number below the floor", 600, -1, 3'600'000, false},
        {"string below the floor", "600", -1, 3'600'000, false},
        {"letters", "every day", -1, 3'600'000, false},
        {"number", 7200, 0, 7'200'000, false},
        {"string with trailing text", " 9000.5 seconds", 0, 9'000'500, false},
        {"negative", -5, -1, 3'600'000, false},
        {"array", QVariantList{600}, -1, 21'600'000, true},
        {"object", QVariantMap{{"a", 1}}, -1, 21'600'000, true},
        {"null", QVariant::fromValue(nullptr), -1, 21'600'000, true},
        {"beyond a timer's range", "1e999", -1, std::numeric_limits<int>::max(), false},
        {"given interval wins", QVariantList{600}, 5400, 5'400'000, false},
        {"given interval raised to the floor", 7200, 60, 3'600'000, false},
    };
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody(""));
    setInfo("NKMessageURL", server.url("/message.json").toString());
    int checks = 0;
    for (const Case& c : cases) {
        setInfo("NKMessageCheckInterval", c.infoInterval);
        const LogCapture logs;
        // Each pass schedules again without unscheduling, so the new interval has to replace the
        // one from the case before.
        NKMessage::scheduleMessagePresentationWithURL(QUrl(), c.interval);
        ++checks;
        EXPECT_TRUE(checkTimer().isActive()) << c.name;
        EXPECT_EQ(checkTimer().interval(), c.expectedMilliseconds) << c.name;
        // In the case "given interval wins" the host's value is a list, yet nothing may be logged,
        // since that value is not needed there.
        EXPECT_EQ(logs.contains("Invalid NKMessageCheckInterval of class "), c.logsInvalid) << c.name;
        if (c.logsInvalid && c.infoInterval.typeId() == QMetaType::QVariantList) {
            EXPECT_TRUE(logs.lines().contains("Invalid NKMessageCheckInterval of class QVariantList ([600])"))
                << logs.lines().join(u'\n').toStdString();
        }
        // The first check starts at once.
        EXPECT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == checks; })) << c.name;
    }
}

TEST_F(NKMessageFetchTest, SchedulingTwiceLeavesOneTimerAndChecksEachTime) {
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody(""));
    // The check timers are the runtime's own children; Qt's network code keeps timers of its own.
    const auto activeTimers = [] {
        const QList<QTimer*> timers =
            NKRuntime::instance()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
        // Only running timers count, so a stopped one that is still a child of the runtime does no
        // harm.
        return std::count_if(timers.cbegin(), timers.cend(), [](QTimer* timer) { return timer->isActive(); });
    };
    // An interval of 0 falls back to the host's value or the default, which is never under an
    // hour. No tick can therefore disturb the count of two requests below.
    NKMessage::scheduleMessagePresentationWithURL(server.url("/first"), 0);
    NKMessage::scheduleMessagePresentationWithURL(server.url("/second"), 0);
    EXPECT_EQ(activeTimers(), 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == 2; }));
    EXPECT_EQ(storedDefault(numberOfChecks).toLongLong(), 2);

    // Each tick checks the URL of the latest scheduling.
    checkTimer().setInterval(10);
    // Ticks now come every 10 ms, so more than one may arrive before the wait looks; hence ">=".
    // Requests 0 and 1 are the immediate checks of the two schedulings, which makes index 2 the
    // first tick.
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() >= 3; }));
    EXPECT_EQ(server.requests().at(2).target, "/second");

    // Also ends the 10 ms ticking before the fixture's server goes away.
    NKMessage::unscheduleMessagePresentation();
    EXPECT_EQ(activeTimers(), 0);
}

} // namespace
