/*
 * Runs the static helpers of QVItem against small fakes and checks how a movie item presents its
 * catalogue data. An item that can be played, a wrapper around another item and a table of rows
 * each go into a helper, and the test compares what comes back with what the fake was set up to
 * give. The playable fake also keeps a mask of what it was asked, so the tests can check the order
 * of fallbacks as well as the result. Its completions run before the call returns, so the
 * expectations follow directly without waiting.
 */
#include "catalogue/QVItem.h"
#include "catalogue/QVMovieItem.h"
#include "catalogue/QVSubtitledItem.h"
#include "catalogue/QVTabularItem.h"
#include "catalogue/QVTitleInfo.h"
#include "core/ErrorQV.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QUrl url(const char* text) {
    return QUrl(QString::fromUtf8(text));
}

class NamedItem : public QVItem {
public:
    explicit NamedItem(QString title = {}, std::optional<QString> subtitle = std::nullopt)
        : m_title(std::move(title))
        , m_subtitle(std::move(subtitle)) {}
    QString title() const override { return m_title; }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QString> subtitle() const override { return m_subtitle; }

private:
    QString m_title;
    std::optional<QString> m_subtitle;
};

// A playable item that answers the content and subtitle forms it is told to, and
// records which it was asked. Every form answers with URLs that name it.
class FakePlayable : public NamedItem, public QVPlayableItem, public QVSubtitledItem {
public:
    // Each form is a bit of its own, so one int can hold both the forms an item answers and the
    // forms it was asked for. WithPlayer | Async | List, for instance, is 7.
    enum Form { WithPlayer = 1, Async = 2, List = 4, One = 8, SubtitlesAsync = 16, SubtitlesList = 32 };

    explicit FakePlayable(int forms)
        : m_forms(forms) {}

    bool contentURLsWithPlayer(const std::shared_ptr<QVPlayer>& player,
                               const URLsCompletion& completion) override {
        // Recorded before the form is accepted or refused, here and in the other forms, so a
        // refused request leaves its bit too. Without that, the fallback order could not be read
        // from the mask.
        asked |= WithPlayer;
        receivedPlayer = player;
        return answer(WithPlayer, completion, {url("file:///with-player.mkv")});
    }
    bool contentURLsWithCompletion(const URLsCompletion& completion) override {
        asked |= Async;
        return answer(Async, completion, {url("file:///async.mkv")});
    }
    std::optional<QList<QUrl>> contentURLs() const override {
        asked |= List;
        return answers(List)
                   ? std::optional(QList<QUrl>{url("file:///list-1.mkv"), url("file:///list-2.mkv")})
                   : std::nullopt;
    }
    std::optional<QUrl> contentURL() const override {
        asked |= One;
        return answers(One) ? std::optional(oneURL) : std::nullopt;
    }
    bool subtitlesURLsWithCompletion(const URLsCompletion& completion) override {
        asked |= SubtitlesAsync;
        return answer(SubtitlesAsync, completion, {url("file:///async.srt")});
    }
    std::optional<QList<QUrl>> subtitlesURLs() const override {
        asked |= SubtitlesList;
        return answers(SubtitlesList) ? std::optional(QList<QUrl>{url("file:///list.srt")}) : std::nullopt;
    }

    // Mutable because the const getters record their requests as well.
    mutable int asked = 0;
    std::shared_ptr<QVPlayer> receivedPlayer;
    // When set, an asynchronous form still returns true, but completes with an empty list and this
    // error.
    std::optional<platform::Error> reportedError;
    QUrl oneURL = url("file:///one.mkv");

private:
    bool answers(Form form) const { return (m_forms & form) != 0; }
    // Returns false without touching the completion when the form is not among the item's forms,
    // which tells the caller to try another. Otherwise it completes exactly once, before returning
    // true.
    bool answer(Form form, const URLsCompletion& completion, const QList<QUrl>& urls) {
        if (!answers(form))
            return false;
        // Even when the caller of resolveItem gave no completion, the item must receive one it can
        // call, since the next line calls it unconditionally.
        EXPECT_TRUE(completion);
        completion(reportedError ? QList<QUrl>() : urls, reportedError);
        return true;
    }

    int m_forms;
};

// What a completion received.
struct Received {
    int calls = 0;
    QList<QUrl> urls;
    std::optional<platform::Error> error;

    // The returned function writes through this, so the Received must stay where it is and outlive
    // every call. Calls are counted so that a completion run twice, or not at all, shows up.
    QVPlayableItem::URLsCompletion completion() {
        return [this](const QList<QUrl>& u, const std::optional<platform::Error>& e) {
            ++calls;
            urls = u;
            error = e;
        };
    }
};

// The forms are tried in the order with player, asynchronous, list, single URL, and the search
// stops at the first one answered. An item with List | One is asked for 1 | 2 | 4 = 7: both
// asynchronous forms refuse, the list answers, and the single URL is never requested.
TEST(QVItemTest, ResolvesThroughTheFirstFormTheItemAnswers) {
    using F = FakePlayable;
    const struct {
        int forms;
        QList<QUrl> urls;
        int asked;
    } cases[] = {
        {F::WithPlayer | F::Async | F::List | F::One, {url("file:///with-player.mkv")}, F::WithPlayer},
        {F::Async | F::List | F::One, {url("file:///async.mkv")}, F::WithPlayer | F::Async},
        {F::List | F::One,
         {url("file:///list-1.mkv"), url("file:///list-2.mkv")},
         F::WithPlayer | F::Async | F::List},
        {F::One, {url("file:///one.mkv")}, F::WithPlayer | F::Async | F::List | F::One},
    };
    for (const auto& c : cases) {
        // Names the form mask in a failure message, as all cases share the same expectations.
        SCOPED_TRACE(c.forms);
        const auto item = std::make_shared<FakePlayable>(c.forms);
        Received received;
        QVItem::resolveItem(item, received.completion());
        EXPECT_EQ(received.calls, 1);
        EXPECT_EQ(received.urls, c.urls);
        EXPECT_FALSE(received.error);
        EXPECT_EQ(item->asked, c.asked);
    }
}

TEST(QVItemTest, HandsThePlayerToTheItem) {
    // The player type belongs to playback; any non-null pointer shows what is passed through.
    const auto owner = std::make_shared<int>();
    // The aliasing constructor shares ownership of the int while pointing at it as a player. The
    // int is what gets destroyed, so no player type needs to be complete here, but the pointer may
    // only be compared, never dereferenced.
    const std::shared_ptr<QVPlayer> player(owner, reinterpret_cast<QVPlayer*>(owner.get()));
    const auto item = std::make_shared<FakePlayable>(FakePlayable::WithPlayer);
    QVItem::resolveItem(item, player, [](const QList<QUrl>&, const std::optional<platform::Error>&) {});
    EXPECT_EQ(item->receivedPlayer, player);
    // The same item is used again on purpose: it still holds the player from the first call, so a
    // null afterwards proves that this overload passed null on.
    QVItem::resolveItem(item, [](const QList<QUrl>&, const std::optional<platform::Error>&) {});
    EXPECT_FALSE(item->receivedPlayer);
}

// Three ways to end without a URL give the same error and a single completion: an item that
// refuses all forms, one that answers with an empty URL, and no item at all.
TEST(QVItemTest, FailsWithoutAContentURL) {
    const auto none = std::make_shared<FakePlayable>(0);
    const auto empty = std::make_shared<FakePlayable>(FakePlayable::One);
    empty->oneURL = QUrl();
    for (const auto& item : {std::shared_ptr<QVPlayableItem>(none), std::shared_ptr<QVPlayableItem>(empty),
                             std::shared_ptr<QVPlayableItem>()}) {
        Received received;
        QVItem::resolveItem(item, received.completion());
        EXPECT_EQ(received.calls, 1);
        EXPECT_TRUE(received.urls.isEmpty());
        ASSERT_TRUE(received.error);
        EXPECT_EQ(received.error->domain(), QVErrorDomain);
        EXPECT_EQ(received.error->code(), QVErrorCodeNoContentURL);
    }
}

TEST(QVItemTest, PassesTheItemsOwnErrorOnAndAsksWithoutACompletion) {
    const auto item = std::make_shared<FakePlayable>(FakePlayable::Async);
    item->reportedError = platform::Error(u"Other"_s, 42);
    Received received;
    QVItem::resolveItem(item, received.completion());
    EXPECT_EQ(received.error, item->reportedError);

    const auto quiet = std::make_shared<FakePlayable>(FakePlayable::Async);
    QVItem::resolveItem(quiet, nullptr);
    // Leaving out the completion does not stop the resolving: the item is still asked, up to the
    // form that answers.
    EXPECT_EQ(quiet->asked, FakePlayable::WithPlayer | FakePlayable::Async);
    // Here the failure has nobody to go to; the call only has to return without invoking the null
    // completion.
    QVItem::resolveItem(std::make_shared<FakePlayable>(0), nullptr);
}

// The asynchronous form is preferred to the list. Unlike content, missing subtitles are no
// failure: an item with neither form completes once with an empty list and no error.
TEST(QVItemTest, ResolvesSubtitlesTheItemSupplies) {
    using F = FakePlayable;
    const struct {
        int forms;
        QList<QUrl> urls;
    } cases[] = {
        {F::SubtitlesAsync | F::SubtitlesList, {url("file:///async.srt")}},
        {F::SubtitlesList, {url("file:///list.srt")}},
        {F::One, {}},
    };
    for (const auto& c : cases) {
        const auto item = std::make_shared<FakePlayable>(c.forms);
        Received received;
        QVItem::resolveSubtitlesForItem(item, received.completion());
        EXPECT_EQ(received.calls, 1);
        EXPECT_EQ(received.urls, c.urls);
        EXPECT_FALSE(received.error);
    }
    const auto item = std::make_shared<FakePlayable>(F::SubtitlesAsync);
    QVItem::resolveSubtitlesForItem(item, nullptr);
    // In contrast to resolveItem, nothing is asked of the item when there is no completion to
    // receive the subtitles.
    EXPECT_EQ(item->asked, 0);
}

class Wrapper : public NamedItem {
public:
    std::shared_ptr<QVItem> playableItem() const override { return inner; }
    std::shared_ptr<QVItem> inner;
};

TEST(QVItemTest, FollowsWrappersToThePlayableItem) {
    const auto playable = std::make_shared<FakePlayable>(FakePlayable::One);
    const auto inner = std::make_shared<Wrapper>();
    inner->inner = playable;
    const auto outer = std::make_shared<Wrapper>();
    outer->inner = inner;
    EXPECT_EQ(QVItem::playableItemWithItem(outer), playable);
    EXPECT_EQ(QVItem::playableItemWithItem(playable), playable);
    EXPECT_FALSE(QVItem::playableItemWithItem(std::make_shared<NamedItem>()));
    EXPECT_FALSE(QVItem::playableItemWithItem(std::make_shared<Wrapper>()));

    // Wrappers that lead back to each other end without an item instead of looping.
    inner->inner = outer;
    EXPECT_FALSE(QVItem::playableItemWithItem(outer));
    // The two wrappers own each other through shared pointers; unless the cycle is broken, neither
    // would be freed.
    inner->inner.reset();
}

class Table : public NamedItem, public QVTabularItem {
public:
    qint64 numberOfSections() const override { return rows.size(); }
    qint64 numberOfItemsInSection(qint64 section) const override { return rows.at(section).size(); }
    // An empty name stands for a row without an item. The row is still counted by
    // numberOfItemsInSection, so a caller must expect null within the valid range.
    std::shared_ptr<QVItem> itemAtIndex(qint64 row, qint64 section) const override {
        const QString name = rows.at(section).at(row);
        return name.isEmpty() ? nullptr : std::make_shared<NamedItem>(name);
    }
    QList<QStringList> rows;
};

// An empty table yields a list with nothing in it, while an item that is not tabular yields no
// list. In the filled table the sections hold 3, 0 and 1 rows; the null row is skipped and the
// rest keep section and row order.
TEST(QVItemTest, ListsTheSubitemsOfTabularItems) {
    const auto table = std::make_shared<Table>();
    const auto none = QVItem::subitemsOfItem(table);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());

    table->rows = {{u"a"_s, QString(), u"b"_s}, {}, {u"c"_s}};
    const auto items = QVItem::subitemsOfItem(table);
    ASSERT_TRUE(items);
    QStringList titles;
    for (const auto& item : *items)
        titles.append(item->title());
    EXPECT_EQ(titles, (QStringList{u"a"_s, u"b"_s, u"c"_s}));

    EXPECT_FALSE(QVItem::subitemsOfItem(std::make_shared<NamedItem>(u"plain"_s)));
}

// The separator appears only between two non-empty parts, and an empty subtitle counts the same as
// an absent one.
TEST(QVItemTest, JoinsTitleAndSubtitle) {
    const struct {
        QString title;
        std::optional<QString> subtitle;
        QString text;
    } cases[] = {
        {u"Harbor Lights"_s, u"S01E02"_s, u"Harbor Lights - S01E02"_s},
        {QString(), u"S01E02"_s, u"S01E02"_s},
        {u"Harbor Lights"_s, QString(), u"Harbor Lights"_s},
        {u"Harbor Lights"_s, std::nullopt, u"Harbor Lights"_s},
        {QString(), std::nullopt, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVItem::stringWithItemTitle(NamedItem(c.title, c.subtitle)), c.text);
}

TEST(QVItemTest, AMovieIsOnePlayableTitleWithoutSeason) {
    const auto imdbItem = std::make_shared<IMDBItem>();
    imdbItem->setImdbId(u"tt7000003"_s);
    imdbItem->setTitle(u"Paper Kites"_s);
    const auto movie = std::make_shared<QVMovieItem>(imdbItem);
    const auto file = std::make_shared<FakePlayable>(FakePlayable::One);
    movie->setItem(file);

    EXPECT_EQ(movie->title(), u"Paper Kites");
    EXPECT_EQ(movie->imdbID(), u"tt7000003");
    EXPECT_EQ(movie->itemType(), QVItem::TypePlayable);
    EXPECT_EQ(movie->imdbType(), QVIMDBItemProtocol::TypeMovie);
    // A movie reports -1 as its season, and no episodes rather than an empty list of them.
    EXPECT_EQ(movie->imdbSeason(), -1);
    EXPECT_FALSE(movie->imdbEpisodes());
    EXPECT_FALSE(movie->imageURL());
    EXPECT_FALSE(movie->titleInfo());
    EXPECT_EQ(QVItem::playableItemWithItem(movie), file);
}

TEST(QVItemTest, BuildsTheCatalogueItemFromATitleRecord) {
    const auto info = QVTitleInfo::titleInfoWithJSONData(R"({"imdb_id":"tt7000003","title":"Paper Kites",
        "kind":"movie","year":2012,"end_year":2013,"released":"20120914",
        "images":{"poster":"http://images.example.test/paper-kites/poster.jpg"}})");
    ASSERT_TRUE(info);
    const auto movie = std::make_shared<QVMovieItem>(info);
    EXPECT_EQ(movie->titleInfo(), info);
    const auto item = movie->imdbItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->imdbId(), u"tt7000003");
    EXPECT_EQ(item->type(), IMDBItem::TypeMovie);
    EXPECT_EQ(item->title(), u"Paper Kites");
    EXPECT_EQ(item->year(), 2012);
    EXPECT_EQ(item->endYear(), 2013);
    // The compact date 20120914 is read as year, month and day, and becomes the start of that day.
    EXPECT_EQ(item->released(), QDate(2012, 9, 14).startOfDay());
    EXPECT_EQ(movie->imageURL(), QUrl(u"http://images.example.test/paper-kites/poster.jpg"_s));

    // A kind the catalogue does not know leaves the catalogue item's own kind.
    const auto unknown = QVTitleInfo::titleInfoWithJSONData(R"({"kind":"short"})");
    EXPECT_EQ(QVIMDBItem::imdbItemWithTitleInfo(*unknown)->type(), IMDBItem().type());
    EXPECT_TRUE(QVIMDBItem::imdbItemWithTitleInfo(*unknown)->imageURL().isEmpty());
}

} // namespace
