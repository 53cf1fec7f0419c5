// Subscriptions and reports of the web API client against the fake product service,
// and the new-episode decision as a table.

#include "APITestSupport.h"

#include "catalogue/QVAPIReplies.h"
#include "catalogue/QVEventsLogger.h"
#include "catalogue/QVSubscriptionCheck.h"
#include "catalogue/QVTitleInfo.h"
#include "core/ErrorQV.h"
#include "core/QVRequestEnvelope.h"
#include "platform/foundation/Json.h"
#include "tests/support/NotificationRecorder.h"

using namespace Qt::StringLiterals;
using namespace apitest;
using Failure = qvtest::FakeProductService::Failure;

namespace {

// Fixed time for the client and for the decision table. It falls after the release of episode 2
// (20240108) and before that of episode 3 (20990101), so season 1 episode 2 is the last aired one.
// An earlier value could turn the expected 1 and 2 in most tests into something else.
constexpr double June2024 = 1717243200; // 2024-06-01 12:00 UTC

// Release dates are strings of year, month and day without separators, as in 20240108.
QVariantMap episodeObject(qint64 number, const QString& released) {
    return {{u"number"_s, number}, {u"released"_s, released}, {u"title"_s, u"E%1"_s.arg(number)}};
}

// A series whose season 1 aired episodes 1 and 2; episode 3 airs in 2099.
QVariantMap seriesObject(const QString& imdbID, qint64 id, qint64 followers = 3) {
    return {{u"imdb_id"_s, imdbID},
            {u"id"_s, id},
            {u"title"_s, u"Series "_s + imdbID},
            {u"kind"_s, u"series"_s},
            {u"subscriptions"_s, followers},
            {u"seasons"_s, QVariantList{QVariantMap{
                               {u"number"_s, 1},
                               {u"episodes"_s, QVariantList{episodeObject(1, u"20240101"_s),
                                                            episodeObject(2, u"20240108"_s),
                                                            episodeObject(3, u"20990101"_s)}}}}}};
}

using Rows = QMap<QString, QVariantMap>;

// Reads the stored rows, keyed by identifier, and blocks until the completion has run. The flag is
// set after the loop, so the map is complete before the waiting code goes on to return it. If two
// rows had the same identifier, the later one would replace the earlier.
Rows rowsOf(QVDatabase& database) {
    std::atomic<bool> done = false;
    Rows rows;
    database.latestNotifiedSubscriptionsWithCompletion([&](const QList<QVariantMap>& list) {
        for (const auto& row : list)
            rows.insert(row.value(u"imdb-id"_s).toString(), row);
        done = true;
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return done.load(); }));
    return rows;
}

// Season and episode of one row. An identifier without a row gives 0 and 0, the same pair as a row
// for a title with nothing aired, so tests about a row's presence ask contains() instead.
QPair<qint64, qint64> rowOf(const Rows& rows, const QString& imdbID) {
    const QVariantMap row = rows.value(imdbID);
    return {row.value(u"season"_s).toLongLong(), row.value(u"episode"_s).toLongLong()};
}

// Keeps each custom event as its name and its "i" attribute, for example "subscribed tt0000001".
// Logins and sign-ups are dropped, so signing in adds no line. The mutex guards the list, and a
// test reading it has to take the same lock.
struct Events : QVEventsSink {
    std::mutex mutex;
    QStringList lines;
    void logLogin(const QString&, bool, const QVariantMap&) override {}
    void logSignUp(const QString&, bool, const QVariantMap&) override {}
    void logCustomEvent(const QString& name, const QVariantMap& attributes) override {
        std::lock_guard lock(mutex);
        lines.append(name + u' ' + attributes.value(u"i"_s).toString());
    }
};

class SubscriptionsTest : public APITest {
protected:
    // The base class sets up first; the clock and the fake's titles follow, before a test creates
    // its client with makeClient(). Titles 1 and 2 have the same seasons, while title 3 has none
    // and so has no last aired episode.
    void SetUp() override {
        APITest::SetUp();
        clock = June2024;
        service.setTitle(u"tt0000001"_s, seriesObject(u"tt0000001"_s, 1));
        service.setTitle(u"tt0000002"_s, seriesObject(u"tt0000002"_s, 2));
        // Nothing aired yet.
        service.setTitle(u"tt0000003"_s, {{u"imdb_id"_s, u"tt0000003"_s}, {u"id"_s, 3}, {u"kind"_s, u"series"_s}});
    }

    // A bare title with two identifiers and no followers or seasons. Such details in an answer
    // must therefore come from the service's reply.
    std::shared_ptr<QVTitleInfo> title(const QString& imdbID, qint64 id) {
        return QVTitleInfo::titleInfoWithDictionary({{u"imdb_id"_s, imdbID}, {u"id"_s, id}});
    }

    // Makes one change and waits for its answer. The numeric id is the last digit of the
    // identifier, so tt0000002 gives 2, which matches the ids registered in SetUp; this works for
    // single-digit ids only. A timeout is recorded as a failure and gives neither record nor
    // error. The change's writes and notifications may still be on their way on return, so callers
    // that look at them call settle() or wait.
    std::pair<std::shared_ptr<QVTitleInfo>, QVAPI::Error> change(const QString& imdbID, bool subscribed) {
        std::optional<std::pair<std::shared_ptr<QVTitleInfo>, QVAPI::Error>> answer;
        api->setSubscriptionWithTitle(title(imdbID, imdbID.right(1).toLongLong()), subscribed,
                                      [&](const auto& record, const auto& error) { answer = std::pair(record, error); });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(std::pair(nullptr, std::nullopt));
    }

    // Runs one check to its end. The error is stored before the flag is set, and settle() follows,
    // so on return the rows and the notifications of the check can be examined directly.
    QVAPI::Error check() {
        std::atomic<bool> done = false;
        QVAPI::Error result;
        api->checkSubscriptionsWithCompletion([&](const QVAPI::Error& error) {
            result = error;
            done = true;
        });
        EXPECT_TRUE(qvtest::waitUntil([&] { return done.load(); }));
        settle();
        return result;
    }

    // Waits for queued checks and changes, the database's writes and the posts to main.
    void settle() {
        // The order matters: a check or change still at work could queue more writes after the
        // drain, so the queue has to be empty first. The event loop runs last, to deliver what the
        // earlier steps posted to the main thread.
        EXPECT_TRUE(qvtest::waitUntil([&] { return !api->hasSubscriptionWorkUnderWay(); }));
        database->drain();
        qvtest::spinEventLoop(std::chrono::milliseconds(20));
    }
};

TEST_F(SubscriptionsTest, SubscribeAndUnsubscribeOnTheWire) {
    api = makeClient();
    signIn();
    // Lets the work that signing in may start finish before the sink and the recorder are in
    // place, so that the exact lists below hold this test's changes alone.
    settle();
    auto events = std::make_shared<Events>();
    QVEventsLogger::setSink(events);
    qvtest::NotificationRecorder recorder({QString(QVAPIWillChangeSubscriptionNotification),
                                           QString(QVAPIDidChangeSubscriptionNotification)});

    const auto [record, error] = change(u"tt0000001"_s, true);
    ASSERT_FALSE(error);
    ASSERT_TRUE(record);
    // The fake starts the series at 3 followers and the new subscription makes it 4. The title
    // passed in carries no count at all.
    EXPECT_EQ(record->subscriptions(), 4); // the reply's record, not the title given
    const auto [none, noneError] = change(u"tt0000003"_s, true);
    EXPECT_FALSE(noneError);
    settle();
    // The rows sit at the last aired episode, or 0 and 0 when nothing aired.
    Rows rows = rowsOf(*database);
    // Episode 3 is listed by the series but airs in 2099, so the row stops at episode 2.
    EXPECT_EQ(rowOf(rows, u"tt0000001"_s), qMakePair(qint64(1), qint64(2)));
    EXPECT_EQ(rowOf(rows, u"tt0000003"_s), qMakePair(qint64(0), qint64(0)));

    ASSERT_FALSE(change(u"tt0000001"_s, false).second);
    settle();
    EXPECT_FALSE(rowsOf(*database).contains(u"tt0000001"_s));

    // Two subscribes and one unsubscribe make three posts. They are joined by path, not in the
    // order sent, so the loop checks only what holds for each of them.
    const auto posts = service.requestsTo(u"/subscribe"_s) + service.requestsTo(u"/unsubscribe"_s);
    ASSERT_EQ(posts.size(), 3);
    for (const auto& post : posts) {
        EXPECT_EQ(post.method, "POST");
        // The identifier and the token travel as form fields in the body. The request target must
        // not contain the identifier's field.
        const QUrlQuery form(QString::fromUtf8(post.body));
        EXPECT_FALSE(form.queryItemValue(u"i"_s).isEmpty());
        EXPECT_EQ(form.queryItemValue(u"access_token"_s), u"token-alice"_s);
        EXPECT_FALSE(post.target.contains("i=")) << post.target.constData();
    }
    // Titles 1 and 3 were subscribed and title 1 was given up again, which leaves title 3 on the
    // service too.
    EXPECT_EQ(service.subscriptions(u"token-alice"_s), QStringList{u"tt0000003"_s});
    {
        // The sink appends under this mutex, so the comparison holds it as well.
        std::lock_guard lock(events->mutex);
        EXPECT_EQ(events->lines,
                  (QStringList{u"subscribed tt0000001"_s, u"subscribed tt0000003"_s, u"unsubscribed tt0000001"_s}));
    }
    // The sink is shared through a static setter, so it is taken out here to keep events of later
    // tests from reaching this one.
    QVEventsLogger::setSink(nullptr);

    // will, did, will, did, will, did; the did-change carries the reply's record.
    const auto all = recorder.all();
    // Three changes with two notifications each. The assertion also guards the fixed indexes used
    // below.
    ASSERT_EQ(all.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(all[i].name, i % 2 ? QString(QVAPIDidChangeSubscriptionNotification)
                                     : QString(QVAPIWillChangeSubscriptionNotification));
    // Index 1 is the did-change of the first subscribe. The record travels as a shared pointer
    // inside the variant, and its 4 followers show that it is the reply's record.
    const auto didRecord = all[1].userInfo.value(u"TitleInfo"_s).value<std::shared_ptr<QVTitleInfo>>();
    ASSERT_TRUE(didRecord);
    EXPECT_EQ(didRecord->subscriptions(), 4);
    // Index 0 belongs to the first subscribe and index 5 to the closing unsubscribe, so the flag
    // follows the direction of the change.
    EXPECT_EQ(all[0].userInfo.value(u"Subscribed"_s), QVariant(true));
    EXPECT_EQ(all[5].userInfo.value(u"Subscribed"_s), QVariant(false));
}

// Without a user nothing is sent, the prompt shows once, and the change is cancelled
// (code 7), not reported as done.
TEST_F(SubscriptionsTest, WithoutAUserTheChangeIsCancelledAfterOnePrompt) {
    // There is no signIn() in this test, so the client has no user when the change is asked for.
    api = makeClient();
    QStringList prompts;
    api->setSignInPrompt([&](const QString& title, const QString& message) { prompts.append(title + u": "_s + message); });
    qvtest::NotificationRecorder recorder({QString(QVAPIWillChangeSubscriptionNotification)});
    const auto [record, error] = change(u"tt0000001"_s, true);
    EXPECT_FALSE(record);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QString(QVErrorDomain));
    EXPECT_EQ(error->code(), QVErrorCodeCancelled);
    // The prompt is waited for separately, as it may come after the completion. The extra 30 ms
    // give a second prompt time to appear; comparing with a list of one then checks both the text
    // and the count.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !prompts.isEmpty(); }));
    qvtest::spinEventLoop(std::chrono::milliseconds(30));
    EXPECT_EQ(prompts, QStringList{u"Sign In Required: In order to subscribe and receive notifications when new "
                                   u"episodes are available you need to sign in."_s});
    EXPECT_TRUE(service.requestsTo(u"/subscribe"_s).isEmpty());
    // The change is refused before it is announced, so observers see no will-change that lacks a
    // matching did-change.
    EXPECT_EQ(recorder.count(QString(QVAPIWillChangeSubscriptionNotification)), 0);

    // No title: nothing and nothing, no prompt.
    std::optional<QVAPI::Error> noTitle;
    // The outer optional tells whether the completion ran, the inner one whether it brought an
    // error. Nothing is waited for, so the completion has to run before the call returns.
    api->setSubscriptionWithTitle(nullptr, true, [&](const auto& r, const auto& e) { noTitle = r ? std::nullopt : e; });
    ASSERT_TRUE(noTitle.has_value());
    EXPECT_FALSE(*noTitle);
}

// A failed change posts did-change with the state the database holds, so that a spinner
// or a disabled check box comes back.
TEST_F(SubscriptionsTest, AFailedChangePostsTheUnchangedState) {
    api = makeClient();
    signIn();
    // Title 1 gets its row before the failures are set up. The two failed changes below thus start
    // from different states: title 2 has no row and title 1 has one.
    ASSERT_FALSE(change(u"tt0000001"_s, true).second);
    settle();
    service.failPath(u"/subscribe"_s, Failure{503});
    service.failPath(u"/unsubscribe"_s, Failure{503});
    // Created after settle(), so the did-change of the successful subscribe is not counted.
    qvtest::NotificationRecorder recorder({QString(QVAPIDidChangeSubscriptionNotification)});

    const auto [record, error] = change(u"tt0000002"_s, true);
    EXPECT_FALSE(record);
    ASSERT_TRUE(error);
    // The status 503 reaches the caller as this error code.
    EXPECT_EQ(error->code(), QVErrorCodeServiceUnavailable);
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(QString(QVAPIDidChangeSubscriptionNotification)) == 1; }));
    // The attempt was to subscribe, yet the flag is false, because the database has no row for
    // title 2.
    EXPECT_EQ(recorder.last(QString(QVAPIDidChangeSubscriptionNotification))->userInfo.value(u"Subscribed"_s), QVariant(false));

    EXPECT_TRUE(change(u"tt0000001"_s, false).second);
    // The recorder is not cleared in between, so the second failure brings the count to 2.
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(QString(QVAPIDidChangeSubscriptionNotification)) == 2; }));
    const auto last = recorder.last(QString(QVAPIDidChangeSubscriptionNotification));
    // The failed unsubscribe reports true: the row is still there, and the check box has to return
    // to its checked state.
    EXPECT_EQ(last->userInfo.value(u"Subscribed"_s), QVariant(true));
    EXPECT_EQ(last->userInfo.value(u"TitleInfo"_s).value<std::shared_ptr<QVTitleInfo>>()->imdbID(), u"tt0000001"_s);
    settle();
    EXPECT_TRUE(rowsOf(*database).contains(u"tt0000001"_s));
    EXPECT_FALSE(rowsOf(*database).contains(u"tt0000002"_s));
}

TEST_F(SubscriptionsTest, TheListKeepsTheServicesOrderAndSkipsWhatIsNotATitle) {
    api = makeClient();
    // Fetches the list and waits for it. The outer optional marks the arrival of the answer, the
    // inner one separates no list from a list. The 20 second limit also has to cover the reply
    // with ten thousand titles at the end.
    const auto list = [&] {
        std::optional<std::pair<std::optional<QVAPI::TitleList>, QVAPI::Error>> answer;
        api->subscriptionsWithCompletion([&](const auto& titles, const auto& error) { answer = std::pair(titles, error); });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }, std::chrono::seconds(20)));
        return answer.value_or(std::pair(std::nullopt, std::nullopt));
    };
    EXPECT_FALSE(list().first); // nobody signed in: nothing, at once
    EXPECT_TRUE(service.requestsTo(u"/subscriptions"_s).isEmpty());
    signIn();
    // The order is the reverse of the identifiers' own, so a client that sorted the list would be
    // caught.
    service.setSubscriptions(u"token-alice"_s, {u"tt0000002"_s, u"tt0000001"_s});
    auto [titles, error] = list();
    ASSERT_TRUE(titles);
    ASSERT_EQ(titles->size(), 2);
    EXPECT_EQ(titles->at(0)->imdbID(), u"tt0000002"_s);
    EXPECT_EQ(titles->at(1)->imdbID(), u"tt0000001"_s);

    struct Case {
        const char* body;
        int size; // -1: no list
    };
    // In the first body four of six elements are not objects and are skipped; the object without
    // an identifier still counts as a title, which leaves 2. An empty array, an object in place of
    // the array and a missing key all give no list. In the last body a negative season and the
    // largest 64-bit episode number do not cost the title its place.
    const Case cases[] = {
        {R"({"subscriptions":[1,"x",null,{"imdb_id":"tt9"},[],{"title":"no id"}]})", 2},
        {R"({"subscriptions":[]})", -1},
        {R"({"subscriptions":{"imdb_id":"tt9"}})", -1},
        {R"({})", -1},
        {R"({"subscriptions":[{"imdb_id":"tt9","seasons":[{"number":-5,"episodes":[{"number":9223372036854775807}]}]}]})", 1},
    };
    for (const Case& c : cases) {
        // A failure with status 200 replaces only the body, so the request itself succeeds and no
        // error is expected.
        service.failPath(u"/subscriptions"_s, Failure{200, c.body});
        const auto [got, gotError] = list();
        EXPECT_FALSE(gotError) << c.body;
        // No list maps to -1 and an empty list to 0, so the two cannot be confused.
        EXPECT_EQ(got ? int(got->size()) : -1, c.size) << c.body;
    }
    // Identifiers are padded to seven digits, from tt0000000 to tt0009999. None may be lost from a
    // large reply.
    QVariantList many;
    for (int i = 0; i < 10000; ++i)
        many.append(QVariantMap{{u"imdb_id"_s, u"tt%1"_s.arg(i, 7, 10, QChar(u'0'))}});
    service.failPath(u"/subscriptions"_s, Failure{200, platform::Json::write(QVariantMap{{u"subscriptions"_s, many}})});
    EXPECT_EQ(list().first.value_or(QVAPI::TitleList()).size(), 10000);
}

// The decision as a table: each case is the rows before and what the check announces.
TEST(SubscriptionCheck, DecidesFromTheRowsAndTheLastAiredEpisode) {
    using namespace QVSubscriptionCheck;
    // The time is passed to the decision as an argument, so this table needs no client, service or
    // database.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(qint64(June2024));
    const auto one = QVTitleInfo::titleInfoWithDictionary(seriesObject(u"tt0000001"_s, 1));
    const auto two = QVTitleInfo::titleInfoWithDictionary(seriesObject(u"tt0000002"_s, 2));
    const auto unaired = QVTitleInfo::titleInfoWithDictionary({{u"imdb_id"_s, u"tt0000003"_s}});
    const auto noID = QVTitleInfo::titleInfoWithDictionary({{u"title"_s, u"nameless"_s}});
    // One case: the listed titles and stored rows going in, and the two lists expected to come
    // out.
    struct Case {
        const char* name;
        QList<std::shared_ptr<QVTitleInfo>> titles;
        QHash<QString, SeasonEpisode> rows;
        QStringList announced;  // "imdb S E"
        QStringList unknown;    // "imdb S E" of the rows added
    };
    // Being ahead of the last aired 1 2 does not settle a case by itself. A row at 1 3 stays
    // quiet, and the series does list that episode; a row at 4 1 is announced, as the series has
    // no season 4. A row at 0 0 is announced once something has aired. Titles without a row are
    // recorded at their last aired episode but not announced, and a title listed twice is recorded
    // once.
    const Case cases[] = {
        {"equal row", {one}, {{u"tt0000001"_s, {1, 2}}}, {}, {}},
        {"older row", {one}, {{u"tt0000001"_s, {1, 1}}}, {u"tt0000001 1 2"_s}, {}},
        {"renumbered season", {one}, {{u"tt0000001"_s, {4, 1}}}, {u"tt0000001 1 2"_s}, {}},
        {"row after the last aired", {one}, {{u"tt0000001"_s, {1, 3}}}, {}, {}},
        {"two titles", {one, two}, {{u"tt0000001"_s, {1, 1}}, {u"tt0000002"_s, {0, 0}}},
         {u"tt0000001 1 2"_s, u"tt0000002 1 2"_s}, {}},
        {"made elsewhere", {one, unaired}, {}, {}, {u"tt0000001 1 2"_s, u"tt0000003 0 0"_s}},
        {"nothing aired", {unaired}, {{u"tt0000003"_s, {0, 0}}}, {}, {}},
        {"unlisted rows are left", {}, {{u"tt0000001"_s, {1, 1}}}, {}, {}},
        {"no identifier", {noID, nullptr}, {}, {}, {}},
        {"listed twice", {one, one}, {}, {}, {u"tt0000001 1 2"_s}},
    };
    for (const Case& c : cases) {
        // Both results are flattened to strings such as "tt0000001 1 2", which compares their
        // order as well and makes a mismatch readable next to the case's name.
        const Decision decision = decide(c.titles, c.rows, now);
        QStringList announced, unknown;
        for (const auto& found : decision.newEpisodes) {
            const auto at = seasonEpisodeOf(found.episode);
            announced.append(u"%1 %2 %3"_s.arg(found.title->imdbID()).arg(at.season).arg(at.episode));
        }
        for (const auto& added : decision.unknown)
            unknown.append(u"%1 %2 %3"_s.arg(added.title->imdbID()).arg(added.row.season).arg(added.row.episode));
        EXPECT_EQ(announced, c.announced) << c.name;
        EXPECT_EQ(unknown, c.unknown) << c.name;
    }
    // A row without an identifier cannot be keyed and is left out; the other one becomes tt1 at
    // season 2, episode 3.
    EXPECT_EQ(rowsByIMDBID({{{u"season"_s, 1}}, {{u"imdb-id"_s, u"tt1"_s}, {u"season"_s, 2}, {u"episode"_s, 3}}}),
              (QHash<QString, SeasonEpisode>{{u"tt1"_s, {2, 3}}}));
}

// A check moves the rows and announces through notifications; overlapping checks and a
// check racing an unsubscribe run one after the other.
TEST_F(SubscriptionsTest, ChecksAnnounceOnceAndNeverRaceAChange) {
    api = makeClient();
    signIn();
    settle();
    ASSERT_FALSE(change(u"tt0000001"_s, true).second);
    // The subscription's own notification reaches the main thread after its completion: it
    // must not be counted as the check's.
    settle();
    service.setSubscriptions(u"token-alice"_s, {u"tt0000001"_s, u"tt0000002"_s}); // tt0000002 made elsewhere
    qvtest::NotificationRecorder recorder({QString(QVAPIDidFindNewEpisodeFromSubscriptionNotification),
                                           QString(QVAPIDidChangeSubscriptionNotification)});
    // Title 1 already sits at its last aired episode, so nothing is announced. Title 2 has no row
    // yet: it gets one at 1 2 and a single did-change, but no new-episode notification.
    EXPECT_FALSE(check());
    EXPECT_EQ(recorder.count(QString(QVAPIDidFindNewEpisodeFromSubscriptionNotification)), 0);
    EXPECT_EQ(recorder.count(QString(QVAPIDidChangeSubscriptionNotification)), 1);
    EXPECT_EQ(rowOf(rowsOf(*database), u"tt0000002"_s), qMakePair(qint64(1), qint64(2)));

    // The fake airs an episode; two checks at once announce it once.
    service.airEpisode(u"tt0000001"_s, 2, 1, u"20240520"_s);
    recorder.clear();
    // The second check starts without waiting for the first. It must find the row already moved to
    // 2 1, otherwise it would announce the same episode again.
    std::atomic<int> done = 0;
    api->checkSubscriptionsWithCompletion([&](const auto&) { ++done; });
    api->checkSubscriptionsWithCompletion([&](const auto&) { ++done; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done == 2; }));
    // Waits before counting, so that a second announcement would have arrived by now.
    settle();
    ASSERT_EQ(recorder.count(QString(QVAPIDidFindNewEpisodeFromSubscriptionNotification)), 1);
    const auto found = recorder.last(QString(QVAPIDidFindNewEpisodeFromSubscriptionNotification))->userInfo;
    EXPECT_EQ(found.value(u"TitleInfo"_s).value<std::shared_ptr<QVTitleInfo>>()->imdbID(), u"tt0000001"_s);
    EXPECT_EQ(QVSubscriptionCheck::seasonEpisodeOf(
                  found.value(u"TitleInfoEpisode"_s).value<std::shared_ptr<QVTitleInfoEpisode>>()),
              (QVSubscriptionCheck::SeasonEpisode{2, 1}));
    // The row has moved on to the announced episode, which is what keeps later checks quiet about
    // it.
    EXPECT_EQ(rowOf(rowsOf(*database), u"tt0000001"_s), qMakePair(qint64(2), qint64(1)));

    // A check whose list is slow, then an unsubscribe: the unsubscribe waits, and no row
    // comes back for a title "made elsewhere".
    service.delayPath(u"/subscriptions"_s, std::chrono::milliseconds(300));
    recorder.clear();
    std::atomic<bool> checked = false;
    api->checkSubscriptionsWithCompletion([&](const auto&) { checked = true; });
    // The fake holds the list back for 300 ms, so the check is still under way when the
    // unsubscribe is asked for. As change() returns only after its own answer, a true flag
    // afterwards proves that the check finished first.
    const auto [gone, goneError] = change(u"tt0000002"_s, false);
    EXPECT_FALSE(goneError);
    EXPECT_TRUE(checked);
    settle();
    // The delayed list still names title 2. Had the check handled it after the unsubscribe, the
    // title would have looked like one made elsewhere and got its row back.
    EXPECT_FALSE(rowsOf(*database).contains(u"tt0000002"_s));
    const auto last = recorder.last(QString(QVAPIDidChangeSubscriptionNotification));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->userInfo.value(u"Subscribed"_s), QVariant(false));

    // A failed check changes nothing and reports its error.
    service.failPath(u"/subscriptions"_s, Failure{503});
    EXPECT_TRUE(check());
}

// A check queued behind a slow one finds the user signed out when its turn comes: it
// completes once, and the checks after it still run.
TEST_F(SubscriptionsTest, ACheckThatFindsTheUserGoneCompletesOnce) {
    api = makeClient();
    signIn();
    settle();
    service.delayPath(u"/subscriptions"_s, std::chrono::milliseconds(300));
    // Counters rather than flags, so that a completion called twice shows.
    std::atomic<int> first = 0, queued = 0;
    api->checkSubscriptionsWithCompletion([&](const auto&) { ++first; });
    api->checkSubscriptionsWithCompletion([&](const auto&) { ++queued; });
    // The first check is still waiting for its delayed list here and the second has not had its
    // turn, so the second one meets the signed-out state.
    api->signOutWithCompletion(nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return first == 1 && queued == 1; }));
    settle();
    // Checked again after settling, as a repeated completion could arrive after the wait above has
    // ended.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(queued, 1);
    service.delayPath(u"/subscriptions"_s, std::chrono::milliseconds(0));
    signIn();
    settle();
    // A queue left blocked by the check that found no user would keep this one from completing.
    EXPECT_FALSE(check());
}

// A check that finds many titles made elsewhere records them all.
TEST_F(SubscriptionsTest, ACheckRecordsThousandsOfNewTitles) {
    api = makeClient();
    signIn();
    settle();
    QStringList ids;
    for (int i = 0; i < 2000; ++i) {
        // Adding to 1000000 keeps each identifier at seven digits, from tt1000000 to tt1001999.
        const QString id = u"tt%1"_s.arg(1000000 + i);
        service.setTitle(id, seriesObject(id, 1000000 + i));
        ids << id;
    }
    service.setSubscriptions(u"token-alice"_s, ids);
    // None of the titles has a row, so this one check adds 2000 of them. check() drains the
    // database before it returns, so the count below sees all the writes.
    EXPECT_FALSE(check());
    const Rows rows = rowsOf(*database);
    EXPECT_EQ(rows.size(), 2000);
    EXPECT_EQ(rowOf(rows, ids.last()), qMakePair(qint64(1), qint64(2)));
}

TEST_F(SubscriptionsTest, ReportsTravelSealed) {
    // Nobody signs in here: suggestions and reports work without a user.
    api = makeClient();
    service.setSuggestions(QVariantList{u"one.example"_s, u"two.example"_s});
    std::optional<std::pair<std::optional<QStringList>, QVAPI::Error>> sites;
    api->suggestedTorrentSites(QString(), [&](const auto& list, const auto& error) { sites = std::pair(list, error); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return sites.has_value(); }));
    EXPECT_EQ(sites->first, (QStringList{u"one.example"_s, u"two.example"_s}));
    std::optional<QVAPI::Error> reported;
    api->reportTorrentSite(u"one.example"_s, true, [&](const auto& error) { reported = error; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return reported.has_value(); }));
    EXPECT_FALSE(*reported);
    // The fake's reports in the order they came in. The second request starts only after the first
    // has completed, which fixes that order.
    EXPECT_EQ(service.reports(), (QList<QVariantMap>{{{u"k"_s, u"sg"_s}, {u"s"_s, u""_s}},
                                                     {{u"k"_s, u"sr"_s}, {u"s"_s, u"one.example"_s}, {u"w"_s, true}}}));
    // value(0) gives an empty request when none came, so the method check fails instead of the
    // index going out of range.
    const auto put = service.requestsTo(u"/report"_s).value(0);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_FALSE(put.body.contains("sg")); // sealed, not plain JSON

    // Replies of the wrong shape give no result, and no error but the connection's.
    const auto sealed = [](const QByteArray& json) { return qvtest::FakeProductService::sealEnvelope(json); };
    const QByteArray good = sealed(R"({"s":["a"]})");
    // The first two bodies fail at the envelope, one being plain text and the other cut short by
    // five bytes. The other three open properly but hold an array, broken JSON, or a string where
    // the list belongs.
    const QByteArray bodies[] = {"not an envelope", good.left(good.size() - 5), sealed("[1,2]"),
                                 sealed("{\"s\":"), sealed(R"({"s":"a"})")};
    for (const QByteArray& body : bodies) {
        service.failPath(u"/report"_s, Failure{200, body});
        // Cleared before each request, otherwise the wait would end at once on the previous
        // answer.
        sites.reset();
        api->suggestedTorrentSites(u"x"_s, [&](const auto& list, const auto& error) { sites = std::pair(list, error); });
        ASSERT_TRUE(qvtest::waitUntil([&] { return sites.has_value(); }));
        // The bodies may be binary, so a failure prints their first 20 bytes as hex.
        EXPECT_FALSE(sites->first) << body.toHex().left(40).constData();
        EXPECT_FALSE(sites->second);
    }
    // Elements that are not names are dropped; the names stay.
    service.failPath(u"/report"_s, Failure{200, sealed(R"({"s":["a",2,null,"b",{"c":1},["d"]]})")});
    sites.reset();
    api->suggestedTorrentSites(u"x"_s, [&](const auto& list, const auto& error) { sites = std::pair(list, error); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return sites.has_value(); }));
    EXPECT_EQ(sites->first, (QStringList{u"a"_s, u"b"_s}));
    // Takes away the replaced reply, so the cancelled report below meets the fake's ordinary
    // answer, only later.
    service.clearFailures();

    // A cancelled report never completes.
    service.delayPath(u"/report"_s, std::chrono::milliseconds(200));
    bool called = false;
    auto handle = api->reportTorrentSite(u"x"_s, false, [&](const auto&) { called = true; });
    ASSERT_TRUE(handle);
    handle->cancel();
    // The wait is twice the 200 ms delay, so a completion that had survived the cancel would have
    // run by now.
    qvtest::spinEventLoop(std::chrono::milliseconds(400));
    EXPECT_FALSE(called);

    // Bytes go as they are; what JSON cannot carry is refused before sending.
    std::optional<QVAPI::Error> refused;
    // An image has no JSON form. The call returns no handle, and the completion brings the error
    // before the call returns, which is why nothing is waited for.
    EXPECT_FALSE(api->reportWithData(QVariant::fromValue(QImage()),
                                     [&](const auto&, const auto& error) { refused = error; }));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(*refused);
}

} // namespace
