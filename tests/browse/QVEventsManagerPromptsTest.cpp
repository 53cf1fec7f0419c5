// The events manager's two questions against the real web API client on the fake product
// service (each title a series of two seasons of three episodes, or a movie) and the real
// product database in a temporary folder. Played marks reach the manager as the database
// posts them; only the user's answers are scripted.

#include "tests/catalogue/APITestSupport.h"

#include "browse/QVEventsManager.h"
#include "browse/QVEventsRules.h"
#include "platform/foundation/NotificationCenter.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Checks when a played mark makes the manager ask to mark earlier episodes or to subscribe, and
// what the answers do. A test sets up titles with addTitle, starts the manager and marks an
// episode; the database posts the change, the manager looks up the title record, play events and
// subscription, and a question lands in `asked` with the callback that answers it. startManager
// wraps those lookups to count their answers, so a test can also wait for a chain that asks
// nothing. Titles are added before the manager starts, or their earlier marks would set off chains
// too.
struct Key {
    qint64 season, episode;
};

// The service's record of a title. The numeric id is what follows "tt", so tt0000101 gives 101. A
// movie gets the same seasons as a series, which leaves the kind as the one thing that can hold
// its questions back.
QVariantMap titleObject(const QString& imdbID, const QString& kind = u"series"_s) {
    QVariantList seasons;
    for (qint64 season = 1; season <= 2; ++season) {
        QVariantList episodes;
        for (qint64 number = 1; number <= 3; ++number)
            episodes << QVariantMap{{u"number"_s, number}, {u"title"_s, u"Part %1"_s.arg(number)}};
        seasons << QVariantMap{{u"number"_s, season}, {u"episodes"_s, episodes}};
    }
    return {{u"imdb_id"_s, imdbID},
            {u"id"_s, imdbID.mid(2).toLongLong()},
            {u"title"_s, u"Show "_s + imdbID},
            {u"kind"_s, kind},
            {u"seasons"_s, seasons}};
}

// A question as the manager put it. It stays open until the test calls `answer`, which may be long
// after it was asked.
struct Asked {
    QString title, message, positive, suppression;
    std::function<void(bool positive, bool suppressed)> answer;
};

// How many answers the manager had from the client and the database.
struct Answers {
    // Compared as a whole and written in this order: {1, 2, 1} is one title record, two event
    // lists and one subscription check.
    int titles = 0, events = 0, subscriptionChecks = 0;
    bool operator==(const Answers&) const = default;
};

// With two seasons of three, these are all the episodes before S02E03: marking that one leaves
// none unwatched before it and makes six played rows.
const QList<Key> FiveBefore23{{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}};

class EventsManagerPromptsTest : public apitest::APITest {
protected:
    // The base comes first because the options and the database used here are its own. Sign-in
    // prompts are recorded, since the client raises them when a request needs a user.
    void SetUp() override {
        APITest::SetUp();
        QVAPI::Options o = options();
        o.signInPrompt = [this](const QString& title, const QString&) { signInPrompts << title; };
        api = QVAPI::create(o);
        database->setPlayHistoryClient(api);
    }
    // The manager goes first, while the client and database behind its services still exist. The
    // observer captures this fixture and sits in the process-wide centre, so it must be removed
    // before the fixture is gone.
    void TearDown() override {
        manager.reset();
        platform::NotificationCenter::defaultCenter().removeObserver(marksObserver);
        APITest::TearDown();
    }

    // A title on the fake, with these episodes marked as played before the manager starts.
    void addTitle(const QString& imdbID, const QList<Key>& played, const QString& kind = u"series"_s) {
        service.setTitle(imdbID, titleObject(imdbID, kind));
        int seen = 0;
        auto& center = platform::NotificationCenter::defaultCenter();
        // Observing starts before the marks so that no post is missed. The callback refers to
        // locals of this method, so it must be removed before returning.
        const auto token = center.addObserver(QString(QVDatabaseDidChangeItemPlayedNotification), nullptr,
                                              [&](const platform::Notification& n) {
                                                  seen += n.userInfo.value(u"imdb-id"_s).toString() == imdbID;
                                              });
        for (const Key& key : played)
            database->markItemAsPlayedWithImdbID(imdbID, key.season, key.episode);
        // Not a fatal assertion, so that the observer is removed even after a timeout.
        EXPECT_TRUE(qvtest::waitUntil([&] { return seen == played.size(); }));
        center.removeObserver(token);
    }

    // Begins with the services for the real client and database, wraps the three lookups, and
    // replaces what would reach the user: questions, errors and notifications.
    void startManager() {
        auto s = QVEventsManager::servicesWith([api = api] { return api; }, [db = database] { return db; });
        // Copied before the member is replaced; a wrapper that read the member would call itself.
        const auto titleInfo = s.titleInfo;
        s.titleInfo = [this, titleInfo](const QString& imdbID, auto completion) {
            // Past the cached record's freshness: the client answers each fetch once, so
            // the test knows when a chain has had its record.
            clock = clock + 3600;
            titleInfo(imdbID, [this, completion](const auto& title, const auto& error) {
                // Counted before the answer is passed on, so a matching count does not mean that
                // the manager's next step has run.
                ++answers.titles;
                completion(title, error);
            });
        };
        const auto playEvents = s.playEvents;
        s.playEvents = [this, playEvents](const QString& imdbID, auto completion) {
            playEvents(imdbID, [this, completion](const QList<QVPlayEvent>& events) {
                ++answers.events;
                completion(events);
            });
        };
        const auto isSubscribed = s.isSubscribed;
        s.isSubscribed = [this, isSubscribed](const QString& imdbID, auto completion) {
            isSubscribed(imdbID, [this, completion](bool subscribed) {
                ++answers.subscriptionChecks;
                completion(subscribed);
            });
        };
        // Returns at once without an answer, which leaves the manager's prompt in progress.
        s.askQuestion = [this](const QString& title, const QString& message, const QString& positive,
                               const QString& suppression, auto answer) {
            asked.append({title, message, positive, suppression, answer});
        };
        s.showError = [this](const platform::Error& error) { shownErrors << error.code(); };
        s.schedule = [](const auto&) {};
        s.defaults = &defaults;
        manager = std::make_unique<QVEventsManager>(std::move(s));
        // Added after the titles are set up, so `marks` begins with the first mark a test makes
        // itself.
        marksObserver = platform::NotificationCenter::defaultCenter().addObserver(
            QString(QVDatabaseDidChangeItemPlayedNotification), nullptr, [this](const platform::Notification& n) {
                // Taking a mark back posts the same notification with `played` false; those are
                // left out.
                if (n.userInfo.value(u"played"_s).toBool())
                    marks << u"%1 %2:%3"_s.arg(n.userInfo.value(u"imdb-id"_s).toString())
                                 .arg(n.userInfo.value(u"season"_s).toLongLong())
                                 .arg(n.userInfo.value(u"episode"_s).toLongLong());
            });
    }

    // Waits for the answers the chain gets on its way to asking nothing, then lets the
    // steps after them run.
    void expectNothingAskedAfter(const Answers& expected) {
        EXPECT_TRUE(qvtest::waitUntil([&] { return answers == expected; }))
            << answers.titles << " titles, " << answers.events << " event lists, " << answers.subscriptionChecks
            << " subscription checks";
        // The counts are checked again after this, so a lookup too many fails the test as well as
        // a late question does.
        qvtest::spinEventLoop(100ms);
        EXPECT_TRUE(asked.isEmpty()) << asked.value(0).title.toStdString();
        EXPECT_EQ(answers, expected);
    }

    // "season:episode" of the title's played rows, sorted.
    QStringList playedEpisodes(const QString& imdbID) {
        // Empty until the database answers, which tells a missing answer from an answer with no
        // events.
        std::optional<QList<QVPlayEvent>> events;
        database->playEventsWithIMDBID(imdbID, [&](const QList<QVPlayEvent>& list) { events = list; });
        EXPECT_TRUE(qvtest::waitUntil([&] { return events.has_value(); }));
        QStringList keys;
        for (const QVPlayEvent& event : events.value_or(QList<QVPlayEvent>()))
            if (event.played())
                keys << QVEventsRules::makeEpisodeKey(event.season().value_or(0), event.episode().value_or(0));
        // Sorted as text, which is also the episode order here because the numbers have one digit.
        keys.sort();
        return keys;
    }
    QStringList suppressed(QLatin1StringView key) { return defaults.objectForKey(QString(key)).toStringList(); }
    // The ids come from the form bodies in the order of the requests. A request the service
    // refused is listed too.
    QStringList subscribeRequests() {
        QStringList ids;
        for (const auto& request : service.requestsTo(u"/subscribe"_s))
            ids << QUrlQuery(QString::fromUtf8(request.body)).queryItemValue(u"i"_s);
        return ids;
    }

    std::unique_ptr<QVEventsManager> manager;
    platform::NotificationCenter::ObserverToken marksObserver{};
    QStringList marks; // "imdb-id season:episode" of each played mark, in order
    Answers answers;
    QList<Asked> asked;
    QList<int> shownErrors;
    QStringList signInPrompts;
};

TEST_F(EventsManagerPromptsTest, EarlierEpisodesQuestionMarksTheUnwatchedOnes) {
    signIn();
    addTitle(u"tt0000101"_s, {{1, 2}});
    startManager();
    // With 1:2 already played, 1:1 and 1:3 are the unwatched episodes before 2:1, hence the (2) in
    // the message.
    database->markItemAsPlayedWithImdbID(u"tt0000101"_s, 2, 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0].title, u"You haven't watched some previous episodes of Show tt0000101"_s);
    EXPECT_EQ(asked[0].message,
              u"You've just watched episode S02E01. Would you like to mark the previous episodes (2) as played?"_s);
    EXPECT_EQ(asked[0].positive, u"Mark As Played"_s);
    EXPECT_EQ(asked[0].suppression, u"Don't show again for Show tt0000101"_s);
    EXPECT_TRUE(manager->promptInProgress());

    asked[0].answer(true, true); // marks and suppresses
    // The earlier unwatched episodes, nearest first.
    ASSERT_TRUE(qvtest::waitUntil([&] { return marks.size() == 3; }));
    // The first entry is the mark the test made; the other two are the manager's.
    EXPECT_EQ(marks, (QStringList{u"tt0000101 2:1"_s, u"tt0000101 1:3"_s, u"tt0000101 1:1"_s}));
    EXPECT_EQ(playedEpisodes(u"tt0000101"_s), (QStringList{u"1:1"_s, u"1:2"_s, u"1:3"_s, u"2:1"_s}));
    EXPECT_EQ(suppressed(QVEventsRules::SuppressedFromMarkingKey), QStringList{u"tt0000101"_s});
    EXPECT_FALSE(manager->promptInProgress());
    // Each mark goes through the checks again: suppressed, and four played rows ask nothing.
    EXPECT_TRUE(qvtest::waitUntil([&] { return answers.subscriptionChecks == 2 && answers.events == 3; }));
    // The first chain read one event list for its question. With marking now suppressed, the two
    // new marks each took one check and one list to count the rows, which makes two checks and
    // three lists.
    qvtest::spinEventLoop(100ms);
    EXPECT_EQ(asked.size(), 1);
}

// Each case has a title of its own, so the marks, suppression and subscription of one do not
// affect the next, though they all share one manager.
TEST_F(EventsManagerPromptsTest, WhatAPlayedMarkLeadsTo) {
    const QString subscribe = u"Would you like to subscribe to Show %1"_s;
    const QString earlier = u"You haven't watched some previous episodes of Show %1"_s;
    // The later fields have defaults, so a row stops at the last one that matters to it.
    const struct Case {
        const char* name;
        QString imdbID;
        // The mark adds one row to these. Subscribing is asked from five played rows on: three
        // before make four, which asks nothing, and four before make five.
        QList<Key> before;
        // An episode of 0 is turned into a mark without an episode number below.
        std::optional<Key> marked; // nothing: the last one before is unmarked
        QString kind = u"series"_s;
        QLatin1StringView suppressedIn = {};
        bool subscribed = false;
        QString question = {}; // nothing asked: the chain's answers below
        // Shows how far a chain got: {1, 1, 0} ended before the subscription check, {1, 1, 1} at
        // it, and {1, 2, 1} after counting the played rows. All zeros means that no chain began.
        Answers answers = {};
        bool recordFails = false;
    } cases[] = {
        {"the first episode: no earlier question, the subscribe one", u"tt0000201"_s,
         {{1, 2}, {1, 3}, {2, 1}, {2, 2}}, Key{1, 1}, u"series"_s, {}, false, subscribe},
        {"unplayed: nothing", u"tt0000202"_s, FiveBefore23, std::nullopt},
        {"no unwatched earlier episode", u"tt0000203"_s, FiveBefore23, Key{2, 3}, u"series"_s, {}, false, subscribe},
        {"an episode the record does not list", u"tt0000204"_s, FiveBefore23, Key{7, 1}, u"series"_s, {}, false,
         subscribe},
        {"an unwatched earlier episode", u"tt0000205"_s, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}, Key{2, 3}, u"series"_s, {},
         false, earlier},
        {"a movie: neither", u"tt0000206"_s, FiveBefore23, Key{2, 3}, u"movie"_s, {}, false, {}, {1, 0, 0}},
        {"four played rows: nothing", u"tt0000207"_s, {{1, 1}, {1, 2}, {1, 3}}, Key{2, 1}, u"series"_s, {}, false, {},
         {1, 2, 1}},
        {"five played rows: subscribe", u"tt0000208"_s, {{1, 1}, {1, 2}, {1, 3}, {2, 1}}, Key{2, 2}, u"series"_s, {},
         false, subscribe},
        {"subscribed already", u"tt0000209"_s, FiveBefore23, Key{2, 3}, u"series"_s, {}, true, {}, {1, 1, 1}},
        {"earlier question suppressed: subscribe", u"tt0000210"_s, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}, Key{2, 3},
         u"series"_s, QVEventsRules::SuppressedFromMarkingKey, false, subscribe},
        {"subscribe question suppressed", u"tt0000211"_s, FiveBefore23, Key{2, 3}, u"series"_s,
         QVEventsRules::SuppressedFromSubscribingKey, false, {}, {1, 1, 0}},
        {"no episode number", u"tt0000212"_s, FiveBefore23, Key{2, 0}, u"series"_s, {}, false, {}, {1, 1, 0}},
        {"the record cannot be had: nothing", u"tt0000213"_s, FiveBefore23, Key{2, 3}, u"series"_s, {}, false, {},
         {1, 0, 0}, true},
    };
    signIn();
    for (const Case& c : cases) {
        addTitle(c.imdbID, c.before, c.kind);
        if (!c.suppressedIn.isEmpty())
            QVEventsRules::addStringToUserDefaultsArray(defaults, c.imdbID, QString(c.suppressedIn));
        if (c.subscribed)
            database->addSubscriptionWithIMDBID(c.imdbID, 1, 1);
    }
    startManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before the mark, so that the question and the counts belong to this case alone.
        asked.clear();
        answers = {};
        // The failure holds for the path and not for one title, so it is cleared again before the
        // next case.
        if (c.recordFails)
            service.failPath(u"/info"_s, {.status = 503, .body = R"({"error":{"message":"Down."}})"});
        if (!c.marked)
            database->markItemAsUnplayed(dbtest::episode(c.imdbID, 2, {3}));
        else if (c.marked->episode == 0)
            database->markItemAsPlayedWithImdbID(c.imdbID, c.marked->season, std::nullopt);
        else
            database->markItemAsPlayedWithImdbID(c.imdbID, c.marked->season, c.marked->episode);
        if (c.question.isEmpty()) {
            expectNothingAskedAfter(c.answers);
            service.clearFailures();
            continue;
        }
        ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 1; }));
        EXPECT_EQ(asked[0].title, c.question.arg(c.imdbID));
        // The answer also ends the prompt; if it were left open, the next case's question would be
        // dropped.
        asked[0].answer(false, false);
        qvtest::spinEventLoop(100ms); // nothing follows a "No"
        EXPECT_EQ(asked.size(), 1);
    }
    EXPECT_TRUE(subscribeRequests().isEmpty());
}

TEST_F(EventsManagerPromptsTest, AnswersSubscribeAndSuppress) {
    const auto marking = QVEventsRules::SuppressedFromMarkingKey;
    const auto subscribing = QVEventsRules::SuppressedFromSubscribingKey;
    const struct Case {
        const char* name;
        QString imdbID;
        // With 1:2 alone, earlier episodes are unwatched and the marking question comes; with all
        // five played, the subscribe one does.
        QList<Key> before; // then S02E03 is played
        bool positive, ticked;
        bool subscribes;
        // The tick does not act alike for both questions: saying yes to marking with it suppresses
        // the title, as the first test shows, while subscribing with it does not. Empty matches
        // neither key.
        QLatin1StringView suppressedIn;
    } cases[] = {
        {"No, ticked, to marking: suppresses", u"tt0000301"_s, {{1, 2}}, false, true, false, marking},
        {"Subscribe, ticked: subscribes, suppresses nothing", u"tt0000302"_s, FiveBefore23, true, true, true, {}},
        {"No, ticked, to subscribing: suppresses", u"tt0000303"_s, FiveBefore23, false, true, false, subscribing},
        {"No, unticked: nothing", u"tt0000304"_s, FiveBefore23, false, false, false, {}},
    };
    signIn();
    for (const Case& c : cases)
        addTitle(c.imdbID, c.before);
    startManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        database->markItemAsPlayedWithImdbID(c.imdbID, 2, 3);
        ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 1; }));
        asked[0].answer(c.positive, c.ticked);
        // The request is asynchronous, so the service's own list is awaited. The cases that do not
        // subscribe have nothing to wait for but the pause below.
        if (c.subscribes) {
            ASSERT_TRUE(qvtest::waitUntil([&] { return service.subscriptions(u"token-alice"_s).contains(c.imdbID); }));
        }
        qvtest::spinEventLoop(100ms);
        EXPECT_EQ(asked.size(), 1);
        // The one more is S02E03, marked by the test.
        EXPECT_EQ(playedEpisodes(c.imdbID).size(), c.before.size() + 1); // nothing marked
        EXPECT_EQ(subscribeRequests().contains(c.imdbID), c.subscribes);
        // Comparing two booleans checks both ways: the title is in this list when expected and
        // absent when not.
        EXPECT_EQ(suppressed(marking).contains(c.imdbID), c.suppressedIn == marking);
        EXPECT_EQ(suppressed(subscribing).contains(c.imdbID), c.suppressedIn == subscribing);
        EXPECT_FALSE(manager->promptInProgress());
    }
    EXPECT_TRUE(shownErrors.isEmpty());
}

// Three tries at subscribing with one title: signed out, refused by the service, and accepted. The
// lists of errors and sign-in prompts run on through all three.
TEST_F(EventsManagerPromptsTest, SubscribeQuestionAndItsFailures) {
    addTitle(u"tt0000401"_s, FiveBefore23);
    startManager();
    const auto askAndSubscribe = [&] {
        asked.clear();
        // Takes the mark back first, so that each try starts from the same five played rows.
        database->markItemAsUnplayed(dbtest::episode(u"tt0000401"_s, 2, {3}));
        database->markItemAsPlayedWithImdbID(u"tt0000401"_s, 2, 3);
        EXPECT_TRUE(qvtest::waitUntil([&] { return asked.size() == 1; }));
        // A failed wait does not leave the lambda, so an empty list must not be indexed.
        if (!asked.isEmpty())
            asked[0].answer(true, false);
    };

    // Without a signed-in user the client asks for a sign-in: no second alert.
    askAndSubscribe();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].message, u"Subscribing allows you to receive notifications when a new episode is available, so "
                                u"you'll never miss them."_s);
    EXPECT_EQ(asked[0].positive, u"Subscribe"_s);
    EXPECT_EQ(asked[0].suppression, u"Don't show again for Show tt0000401"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return signInPrompts.size() == 1; }));
    // The sign-in prompt came instead of a request: nothing was sent to the service.
    EXPECT_TRUE(subscribeRequests().isEmpty());

    // A refusal of the service is shown.
    signIn();
    service.failPath(u"/subscribe"_s, {.status = 503, .body = R"({"error":{"message":"Down."}})"});
    askAndSubscribe();
    ASSERT_TRUE(qvtest::waitUntil([&] { return shownErrors.size() == 1; }));
    // One request in all: the signed-out try sent none, and the refused one was not repeated.
    EXPECT_EQ(subscribeRequests(), QStringList{u"tt0000401"_s});
    EXPECT_TRUE(service.subscriptions(u"token-alice"_s).isEmpty());
    // A failed subscription does not count as a wish not to be asked again, so the next try gets
    // its question.
    EXPECT_TRUE(suppressed(QVEventsRules::SuppressedFromSubscribingKey).isEmpty());

    service.clearFailures();
    askAndSubscribe();
    ASSERT_TRUE(qvtest::waitUntil([&] { return service.subscriptions(u"token-alice"_s) == QStringList{u"tt0000401"_s}; }));
    // Still the totals of the first two tries: the accepted one added no error and no prompt.
    EXPECT_EQ(shownErrors.size(), 1);
    EXPECT_EQ(signInPrompts.size(), 1);
}

TEST_F(EventsManagerPromptsTest, AQuestionArrivingWhileOneIsUpIsDropped) {
    signIn();
    addTitle(u"tt0000501"_s, {{1, 2}});     // asks to mark the earlier episodes
    addTitle(u"tt0000502"_s, FiveBefore23); // asks to subscribe
    startManager();
    database->markItemAsPlayedWithImdbID(u"tt0000501"_s, 2, 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 1; }));
    // Reset while the first question is still open, so that the counts below are those of the
    // second title.
    answers = {};
    database->markItemAsPlayedWithImdbID(u"tt0000502"_s, 2, 3);
    // The way to a subscribe question takes a second title record, one more than the {1, 2, 1} of
    // a chain that stops at four played rows. Waiting for it shows that the question was due and
    // not merely late.
    EXPECT_TRUE(qvtest::waitUntil([&] { return answers == Answers{2, 2, 1}; }));
    qvtest::spinEventLoop(100ms);
    EXPECT_EQ(asked.size(), 1);

    asked[0].answer(false, false);
    qvtest::spinEventLoop(300ms); // the dropped one does not come back
    EXPECT_EQ(asked.size(), 1);

    // The gate is open again.
    database->markItemAsUnplayed(dbtest::episode(u"tt0000502"_s, 2, {3}));
    database->markItemAsPlayedWithImdbID(u"tt0000502"_s, 2, 3);
    // The list was not cleared, so the new question is the second entry.
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked[1].title, u"Would you like to subscribe to Show tt0000502"_s);
    asked[1].answer(false, false);
}

} // namespace
