// The web API client's transport and accounts against the fake product service.

#include "APITestSupport.h"

#include "catalogue/QVEventsLogger.h"
#include "core/QVLog.h"
#include "core/kd/KDURLError.h"
#include "tests/support/NotificationRecorder.h"

#include <QDir>
#include <QFile>
#include <QImage>

using namespace Qt::StringLiterals;
using namespace apitest;
using Failure = qvtest::FakeProductService::Failure;

namespace {

// The token the client sends while nobody is signed in. The tests compare it with recorded
// parameters, and the log test also searches every line for it.
const QString DefaultToken = QString(QVAPI::DefaultAccessToken);

// Holds copies of what the completion received, so a test can look at them after the callback has
// returned. The two optionals are independent: a 400 whose JSON object has no "error" member gives
// an object and no error.
struct Reply {
    std::optional<QVariantMap> object;
    QVAPI::Error error;
};

// Turns the asynchronous request into a blocking call. The completion fills a local optional while
// waitUntil waits for it, so a test can send requests one after another and index the service's
// recorded list in the same order.
Reply get(QVAPI& api, const QString& path, const QVariantMap& parameters = {}, const QByteArray& method = "GET") {
    std::optional<Reply> reply;
    api.requestWithAPIPath(path, method, parameters,
                           [&](const QByteArray&, const auto& object, const auto& error) { reply = Reply{object, error}; });
    // EXPECT and not ASSERT, because gtest's ASSERT macros only compile in functions returning
    // void. After a timeout the caller gets an empty Reply, with neither object nor error.
    EXPECT_TRUE(qvtest::waitUntil([&] { return reply.has_value(); }, std::chrono::seconds(20)));
    return reply.value_or(Reply{});
}

// The order of the three /info requests matters, because the checks index the recorded list: 0 is
// the GET before sign-in, 1 the POST before it and 2 the GET after it. The first two must carry
// the default token and the last one alice's.
TEST_F(APITest, TokensGoAsParametersOrInThePutQuery) {
    api = makeClient();
    EXPECT_EQ(api->baseURL().path(), u"/api/v1"_s);
    service.setTitle(u"tt1"_s, {{u"imdb_id"_s, u"tt1"_s}});
    get(*api, u"/info"_s, {{u"i"_s, u"tt1"_s}, {u"access_token"_s, u"mine"_s}});
    get(*api, u"/info"_s, {{u"i"_s, u"tt1"_s}}, "POST");
    // APIURLWithPath puts the token into the URL itself. Requests whose body is the payload, such
    // as the picture upload, rely on this because their parameters cannot go in the body.
    EXPECT_TRUE(api->APIURLWithPath(u"/sync"_s).toString().endsWith(u"/api/v1/sync?access_token="_s + DefaultToken));
    signIn();
    get(*api, u"/info"_s, {{u"i"_s, u"tt1"_s}});
    EXPECT_TRUE(api->APIURLWithPath(u"/sync"_s).toString().endsWith(u"?access_token=token-alice"_s));

    const auto infos = service.requestsTo(u"/info"_s);
    // Stops the test here on a wrong count, since the indexing below would otherwise run past the
    // end of the list.
    ASSERT_EQ(infos.size(), 3);
    EXPECT_EQ(queryOf(infos[0]).value(u"access_token"_s), DefaultToken); // the caller's own is replaced
    EXPECT_EQ(infos[1].method, "POST");
    EXPECT_TRUE(infos[1].body.contains("access_token=" + DefaultToken.toUtf8()));
    EXPECT_EQ(queryOf(infos[2]).value(u"access_token"_s), u"token-alice"_s);
    const auto syncs = service.requestsTo(u"/sync"_s);
    // The test body makes no /sync call of its own. The first one recorded must already carry the
    // user's token and not the default.
    EXPECT_EQ(queryOf(syncs[0]).value(u"access_token"_s), u"token-alice"_s);
    const auto signIns = service.requestsTo(u"/sign-in"_s);
    // The whole map is compared, so an additional parameter would fail as well. The default token
    // goes along because no user token exists yet at this point.
    EXPECT_EQ(queryOf(signIns[0]),
              (QVariantMap{{u"username"_s, u"alice"_s}, {u"password"_s, u"secret-password"_s}, {u"access_token"_s, DefaultToken}}));
}

// A token is opaque: "+", "&", "#" and non-ASCII letters must reach the service whole in a
// PUT's query, as they do in a GET's parameters.
TEST_F(APITest, APutCarriesAnEscapedTokenWhole) {
    // Each odd character breaks a different step if left unescaped: "+" may be read as a space,
    // "&" starts another parameter, "=" separates name from value, "#" starts the fragment, and
    // the space and "é" need percent-encoding.
    const QString username = u"tok+en&evil=1#frag é"_s;
    const QString token = u"token-"_s + username;
    service.addAccount(username, u"pw"_s);
    api = makeClient();
    // QVAPI::Error is itself an optional, hence two levels here. The outer one tells that the
    // completion ran, the inner one that it failed, so an engaged outer value holding an empty
    // error means success.
    std::optional<QVAPI::Error> signedIn;
    api->signInWithUsername(username, u"pw"_s, [&](const auto&, const auto& error) { signedIn = error; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return signedIn.has_value(); }));
    ASSERT_FALSE(*signedIn);
    // QUrlQuery splits at "&" and "=" before it decodes, so the full token comes back only if
    // those characters were escaped in the URL.
    EXPECT_EQ(QUrlQuery(api->APIURLWithPath(u"/sync"_s)).queryItemValue(u"access_token"_s, QUrl::FullyDecoded), token);

    std::optional<QVAPI::Error> synced;
    api->syncEventsWithEvents({}, 1, 0, [&](const auto&, double, const auto& error) { synced = error; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return synced.has_value(); }));
    EXPECT_FALSE(*synced) << synced->value().localizedDescription().toStdString();
    const auto syncs = service.requestsTo(u"/sync"_s);
    ASSERT_FALSE(syncs.isEmpty());
    // Comparing the whole map catches a split token: an unescaped "&evil=1" would show up as a
    // second key beside a shortened access_token.
    for (const auto& sync : syncs)
        EXPECT_EQ(queryOf(sync), (QVariantMap{{u"access_token"_s, token}})) << sync.target.constData();
}

// The cases fall into three groups. A listed 4xx with an error message gives -99999 and the
// service's text; a 5xx, or a body that is not a JSON object, gives 5; an object without "error"
// reaches the caller as it is. The same error body thus gives -99999 under 400 but 5 under 500,
// where it is not parsed. The 32 MiB reply stands apart with a transport error code for excess
// length.
TEST_F(APITest, RepliesDecodeByStatusAndShape) {
    api = makeClient();
    const struct {
        const char* name;
        Failure failure;
        // Empty means that no error is expected and that the decoded object must arrive instead.
        std::optional<int> errorCode;
        // Left empty where the text is not pinned down; the loop then checks the code alone.
        QString description;
    } cases[] = {
        {"400 with a message", {400, R"({"error":{"message":"Bad e-mail."}})"}, -99999, u"Bad e-mail."_s},
        {"403 with a message", {403, R"({"error":{"message":"Refused."}})"}, -99999, u"Refused."_s},
        {"404 with a message", {404, R"({"error":{"message":"No such title."}})"}, -99999, u"No such title."_s},
        {"409 with a message", {409, R"({"error":{"message":"Taken."}})"}, -99999, u"Taken."_s},
        {"422 with a message", {422, R"({"error":{"message":"Too short."}})"}, -99999, u"Too short."_s},
        {"500 not parsed", {500, R"({"error":{"message":"x"}})"}, 5, {}},
        {"503 not parsed", {503, R"({"error":{"message":"x"}})"}, 5, {}},
        {"500 without an object", {500, "<html>"}, 5, {}},
        {"400 without error", {400, R"({"status":"denied"})"}, std::nullopt, {}},
        {"403 without error", {403, R"({"status":"denied"})"}, std::nullopt, {}},
        {"404 without error", {404, R"({"status":"denied"})"}, std::nullopt, {}},
        {"409 without error", {409, R"({"status":"denied"})"}, std::nullopt, {}},
        {"422 without error", {422, R"({"status":"denied"})"}, std::nullopt, {}},
        {"200 array", {200, "[1,2]"}, 5, {}},
        {"200 not JSON", {200, "<html>"}, 5, {}},
        {"401 object without error", {401, R"({"status":"denied"})"}, std::nullopt, {}},
        {"32 MiB", {200, {}, {}, false, 32 * 1024 * 1024}, KDURLErrorDataLengthExceedsMaximum, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.failPath(u"/info"_s, c.failure);
        const Reply reply = get(*api, u"/info"_s);
        // Ends the whole test on a mismatch, before the error is dereferenced below, so later
        // cases do not run after a failure here.
        ASSERT_EQ(reply.error.has_value(), c.errorCode.has_value());
        if (c.errorCode) {
            EXPECT_EQ(reply.error->code(), *c.errorCode);
            EXPECT_FALSE(reply.object.has_value());
            if (!c.description.isEmpty()) {
                EXPECT_EQ(reply.error->localizedDescription(), c.description);
            }
        } else {
            // One expected object is enough, because every case without an error code uses the
            // same body.
            EXPECT_EQ(reply.object, (QVariantMap{{u"status"_s, u"denied"_s}}));
        }
    }
}

// The first half checks what a sign-in leaves behind: the archived user, the cookie file and two
// running timers. The second half shows that these are enough for a new client to start signed in
// without asking the service.
TEST_F(APITest, SignInKeepsTheUserTheCookieAndTheTimers) {
    api = makeClient();
    qvtest::NotificationRecorder recorder({QVAPIUserDidChangeNotification});
    const auto user = signIn();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username(), u"alice"_s);
    EXPECT_EQ(api->user(), user);
    EXPECT_TRUE(qvtest::waitUntil([&] { return recorder.count(QVAPIUserDidChangeNotification) == 1; }));
    EXPECT_TRUE(defaults.dataForKey(u"api-user"_s).has_value());
    EXPECT_EQ(api->syncTimerInterval(), 60000);
    EXPECT_EQ(api->subscriptionsTimerInterval(), 120000);
    QFile cookies(dir.filePath(u"Cookies/cookies"_s));
    // In Qt's permission flags 0x0070 is the group and 0x0007 everybody else. No bit of either may
    // be set, since the file lets its reader sign in as the user.
    EXPECT_EQ(cookies.permissions() & 0x0077, 0);
    ASSERT_TRUE(cookies.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cookies.readAll().startsWith("user=cookie-alice"));

    // A later client restores the user with both timers and sends no sign-in.
    api.reset();
    // The first client is gone before this one is made, so everything the new one knows comes from
    // the defaults and the cookie file.
    api = makeClient();
    ASSERT_TRUE(api->user());
    EXPECT_EQ(api->user()->accessToken(), u"token-alice"_s);
    // The user is asserted directly after construction, but the timer is waited for, as it need
    // not be running yet when makeClient() returns.
    EXPECT_TRUE(qvtest::waitUntil([&] { return api->syncTimerInterval() == 60000; }));
    EXPECT_EQ(api->subscriptionsTimerInterval(), 120000);
    // Still the single request of the first client; a sign-in by cookie would have made it two.
    EXPECT_EQ(service.requestsTo(u"/sign-in"_s).size(), 1);
}

TEST_F(APITest, AStoredCookieSignsInWhenNoUserIsArchived) {
    api = makeClient();
    signIn();
    // Only the archived user is dropped. The cookie file stays and is now the one thing the next
    // client can sign in with.
    defaults.removeObject(u"api-user"_s);
    api.reset();
    qvtest::NotificationRecorder recorder({QVAPIUserDidChangeNotification});
    api = makeClient();
    // Unlike an archived user, this one arrives with the service's reply, so it has to be waited
    // for.
    ASSERT_TRUE(qvtest::waitUntil([&] { return api->user() != nullptr; }));
    const auto signIns = service.requestsTo(u"/sign-in"_s);
    ASSERT_EQ(signIns.size(), 2);
    // The parameter holds the cookie's bare value: the file's "user=cookie-alice" is sent as
    // "cookie-alice". Index 0 is the earlier sign-in with the password.
    EXPECT_EQ(queryOf(signIns[1]).value(u"cookie"_s), u"cookie-alice"_s);
}

TEST_F(APITest, SignOutSendsNothingAndForgetsUserAndCookie) {
    api = makeClient();
    signIn();
    database->addSubscriptionWithIMDBID(u"tt1"_s, 1, 1);
    // Taken once signing in is over. The test compares with it after signing out and again after a
    // fresh client has started, so neither step may send a request.
    const int before = service.requests().size();
    qvtest::NotificationRecorder recorder({QVAPIUserDidChangeNotification});
    int completions = 0;
    // One number tells the outcomes apart: 1 is a single success, 2 would be a completion run
    // twice, and 100 or more an error.
    api->signOutWithCompletion([&](const auto& error) { completions += error ? 100 : 1; });
    // A second sign-out, with nobody signed in and no completion, has to be accepted too.
    api->signOutWithCompletion(nullptr);
    // Checked without waiting, so the completion has to run before signOutWithCompletion returns.
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(api->user());
    EXPECT_FALSE(defaults.dataForKey(u"api-user"_s).has_value());
    EXPECT_FALSE(api->syncTimerInterval().has_value());
    EXPECT_FALSE(QFile::exists(dir.filePath(u"Cookies/cookies"_s)));
    // Signing out also empties the subscriptions table, which held the row added above.
    EXPECT_TRUE(dbtest::rows(*database, u"SELECT * FROM subscriptions"_s).isEmpty());
    EXPECT_TRUE(qvtest::waitUntil([&] { return recorder.count(QVAPIUserDidChangeNotification) == 2; }));
    EXPECT_EQ(service.requests().size(), before);
    api.reset();
    api = makeClient();
    // Gives the new client time to send a start-up request if it were going to. With neither
    // archive nor cookie left it must not.
    qvtest::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_FALSE(api->user());
    EXPECT_EQ(service.requests().size(), before);
}

// A reply that carries the service's error gives -99999. One with neither user nor error gives 4
// whatever its status, 401 and 200 alike.
TEST_F(APITest, RefusedAndUserlessRepliesAreFailures) {
    api = makeClient();
    const struct {
        const char* name;
        // Empty leaves the fake service to judge the password itself.
        std::optional<Failure> failure;
        QString password;
        int code;
    } cases[] = {
        {"wrong password", std::nullopt, u"wrong"_s, -99999},
        {"401 without a user or an error", Failure{401, R"({"status":"denied"})"}, u"secret-password"_s, 4},
        {"200 without a user", Failure{200, R"({"ok":true})"}, u"secret-password"_s, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the canned answer of the previous case, so a case without one reaches the
        // service's own password check wherever it stands in the table.
        service.clearFailures();
        if (c.failure)
            service.failPath(u"/sign-in"_s, *c.failure);
        std::optional<std::pair<std::shared_ptr<QVUser>, QVAPI::Error>> answer;
        api->signInWithUsername(u"alice"_s, c.password, [&](const auto& user, const auto& error) {
            answer = std::pair(user, error);
        });
        ASSERT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }));
        EXPECT_FALSE(answer->first);
        ASSERT_TRUE(answer->second.has_value());
        EXPECT_EQ(answer->second->code(), c.code);
        EXPECT_FALSE(api->user());
    }
}

TEST_F(APITest, SignUpAndPicture) {
    api = makeClient();
    // Records login and sign-up events as text; a success prints as 1. Custom events are dropped,
    // so they cannot disturb the comparison at the end.
    struct Events : QVEventsSink {
        QStringList lines;
        void logLogin(const QString& method, bool success, const QVariantMap&) override {
            lines.append(u"login %1 %2"_s.arg(method).arg(success));
        }
        void logSignUp(const QString& method, bool success, const QVariantMap&) override {
            lines.append(u"sign-up %1 %2"_s.arg(method).arg(success));
        }
        void logCustomEvent(const QString&, const QVariantMap&) override {}
    };
    auto events = std::make_shared<Events>();
    QVEventsLogger::setSink(events);
    std::optional<std::pair<std::shared_ptr<QVUser>, QVAPI::Error>> answer;
    api->signUpWithUsername(u"bob"_s, QString(), u"pw"_s, [&](const auto& user, const auto& error) {
        answer = std::pair(user, error);
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->first);
    // A null e-mail is sent as an empty value and not left out: a missing key would yield an
    // invalid QVariant, which does not equal an empty string.
    EXPECT_EQ(queryOf(service.requestsTo(u"/sign-up"_s)[0]).value(u"email"_s), u""_s);

    // Without this the next wait would end at once on the sign-up's answer.
    answer.reset();
    QImage image(4, 4, QImage::Format_ARGB32);
    // QImage leaves the pixels of a new image uninitialised, so they are filled before encoding.
    image.fill(Qt::red);
    api->updateProfilePictureWithImage(image, [&](const auto& user, const auto& error) {
        answer = std::pair(user, error);
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->first);
    EXPECT_EQ(answer->first->imageURL(), QUrl(u"http://127.0.0.1/images/bob.png"_s));
    const auto puts = service.requestsTo(u"/user/image/set"_s);
    ASSERT_EQ(puts.size(), 1);
    // A PNG file begins with the byte 0x89 and the letters "PNG". The image takes up the whole
    // body, which is why the token is looked for in the query.
    EXPECT_TRUE(puts[0].body.startsWith("\x89PNG"));
    EXPECT_EQ(queryOf(puts[0]).value(u"access_token"_s), u"token-bob"_s);
    // The sink is static and would otherwise go on collecting events from later tests.
    QVEventsLogger::setSink(nullptr);
    // A single line for both calls: signing up is not logged as a login too, and changing the
    // picture counts as neither.
    EXPECT_EQ(events->lines, QStringList{u"sign-up username 1"_s});
}

// A refused sign-up shows the service's own message; a failed transfer, the network layer's
// short text: neither carries the request's query, which holds the password and the token.
TEST_F(APITest, ErrorTextsCarryTheServiceMessageAndNoQuery) {
    api = makeClient();
    service.failPath(u"/sign-up"_s, {400, R"({"error":{"message":"That e-mail address is not valid."}})"});
    std::optional<QVAPI::Error> refused;
    api->signUpWithUsername(u"bob"_s, u"bob@"_s, u"P@ss secret"_s, [&](const auto&, const auto& error) { refused = error; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return refused.has_value(); }));
    ASSERT_TRUE(*refused);
    EXPECT_EQ((*refused)->code(), -99999);
    EXPECT_EQ((*refused)->localizedDescription(), u"That e-mail address is not valid."_s);

    // Every text an error carries: its description and the values of its user info.
    QStringList texts;
    // User info may hold the failing URL as a QUrl; turning it into text exposes any query it
    // still has to the search below.
    const auto keep = [&](const platform::Error& error) {
        texts << error.localizedDescription();
        for (const QVariant& value : error.userInfo())
            texts << (value.userType() == QMetaType::QUrl ? value.toUrl().toString() : value.toString());
    };
    service.failPath(u"/sign-in"_s, {200, {}, {}, true}); // hangs up without an answer
    std::optional<QVAPI::Error> failed;
    api->signInWithUsername(u"alice"_s, u"P@ss secret"_s, [&](const auto&, const auto& error) { failed = error; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return failed.has_value(); }));
    ASSERT_TRUE(*failed);
    // Here the connection was made and then dropped, whereas the closed port further down gives
    // the code for a host that cannot be reached.
    EXPECT_EQ((*failed)->code(), KDURLErrorNetworkConnectionLost);
    keep(**failed);
    // Nothing listens on the closed port: the connection itself fails.
    QVAPI::Options closed = options();
    closed.baseURL = QUrl(u"http://127.0.0.1:9/api/v1"_s);
    auto offline = QVAPI::create(closed);
    std::optional<QVAPI::Error> unreachable;
    offline->signInWithUsername(u"alice"_s, u"P@ss secret"_s, [&](const auto&, const auto& error) { unreachable = error; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return unreachable.has_value(); }));
    ASSERT_TRUE(*unreachable);
    EXPECT_EQ((*unreachable)->code(), KDURLErrorCannotConnectToHost);
    keep(**unreachable);
    offline.reset();
    // Makes sure that the loop below has real text to search.
    EXPECT_FALSE(texts.first().isEmpty());
    for (const QString& text : texts) {
        // "P%40ss" is how "P@ss" looks once percent-encoded, and "?" catches a query whatever its
        // parameters are.
        for (const QString& secret : {u"password="_s, u"access_token="_s, u"P%40ss"_s, u"?"_s})
            EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    }
}

// With every debug line on, no password, cookie or token reaches the log.
TEST_F(APITest, LogsCarryNoSecrets) {
    // The variable and the sink are both in place before the client is made, so that its start and
    // its sign-in are logged as well.
    qputenv("QV_DEBUG", "all");
    QStringList lines;
    // Log lines may come from other threads than the test's.
    std::mutex mutex;
    QVSetLogSink([&](const QString& line) {
        std::lock_guard lock(mutex);
        lines.append(line);
    });
    api = makeClient();
    signIn();
    // A body that cannot be decoded sends the exchange down its error path, so what that path logs
    // is searched too.
    service.failPath(u"/sync"_s, {200, "not json"});
    bool done = false;
    api->syncEventsWithEvents({}, 1, 0, [&](const auto&, double, const auto&) { done = true; });
    EXPECT_TRUE(qvtest::waitUntil([&] { return done; }));
    api.reset();
    // Dropping the archived user forces the next client to send the cookie, which brings that
    // secret into a request.
    defaults.removeObject(u"api-user"_s);
    api = makeClient(); // signs in by cookie
    EXPECT_TRUE(qvtest::waitUntil([&] { return api->user() != nullptr; }));
    // The sink refers to the local list and mutex, so it has to be removed before they go out of
    // scope.
    QVSetLogSink({});
    qunsetenv("QV_DEBUG");
    std::lock_guard lock(mutex);
    EXPECT_TRUE(lines.join(u'\n').contains(u"/sign-in"_s)); // the lines were written
    for (const QString& line : lines) {
        for (const QString& secret : {u"secret-password"_s, u"cookie-alice"_s, u"token-alice"_s, DefaultToken})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

} // namespace

namespace {

// Both stored sources of a user are damaged before the client starts. It has to come up signed out
// and must not try to sign in with what it found.
TEST_F(APITest, CorruptStoredStateIsIgnored) {
    defaults.setObject(u"api-user"_s, QByteArray("\xd9\xd9\xf7 not an archive"));
    // QFile does not create missing directories, and no client has run yet to make this one.
    QDir().mkpath(dir.filePath(u"Cookies"_s));
    QFile cookies(dir.filePath(u"Cookies/cookies"_s));
    ASSERT_TRUE(cookies.open(QIODevice::WriteOnly));
    // The length is given because the data starts with a NUL, at which QByteArray would otherwise
    // stop and leave the file empty. The last line names the cookie but gives it no value, which
    // must not count as one.
    cookies.write(QByteArray("\x00\xff;;==\n=;user\nuser=\n", 20));
    cookies.close();
    api = makeClient();
    qvtest::spinEventLoop(std::chrono::milliseconds(30));
    EXPECT_FALSE(api->user());
    EXPECT_TRUE(service.requestsTo(u"/sign-in"_s).isEmpty());
}

TEST_F(APITest, TheSyncTimerRunsTheExchangeWhileSignedIn) {
    auto o = options();
    o.syncInterval = 0.05;
    api = QVAPI::create(o);
    // The timer drives the database's exchange, and the database sends through the client it is
    // given here.
    database->setPlayHistoryClient(api);
    signIn();
    // Three requests show that the exchange repeats and is not just run once after signing in.
    EXPECT_TRUE(qvtest::waitUntil([&] { return service.requestsTo(u"/sync"_s).size() >= 3; }));
    api->signOutWithCompletion(nullptr);
    qvtest::spinEventLoop(std::chrono::milliseconds(150)); // exchanges already under way end
    const int after = service.requestsTo(u"/sync"_s).size();
    qvtest::spinEventLoop(std::chrono::milliseconds(200));
    // The count was taken after the first pause, so a timer still running would raise it during
    // the second, longer one.
    EXPECT_EQ(service.requestsTo(u"/sync"_s).size(), after);
}

} // namespace
