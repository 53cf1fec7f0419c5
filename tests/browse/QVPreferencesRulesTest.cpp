/*
 * Feeds fixed inputs to the settings, torrent-site and event rule functions and compares what they
 * return. No window is made. Table-driven cases print the input that failed, so a new case is
 * usually one more row. The suppression-list test differs: it works on a UserDefaults kept in a
 * temporary directory, and its steps build on one another, so their order matters.
 */
#include "browse/QVEventsRules.h"
#include "browse/QVSettingsRules.h"
#include "browse/QVTorrentSiteRules.h"
#include "platform/foundation/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
namespace R = QVSettingsRules;

// A trailing slash on either side makes no difference: "/V/" is refused against the listed "/V",
// and "/home/u/Movies" against the listed "/home/u/Movies/". The match has to end at a path
// separator, or "/home/u/Movies2" would count as inside Movies.
TEST(QVSettingsRulesTest, FoldersInsideOrEqualToAListedOneAreRefused) {
    const QStringList listed{u"/V"_s, u"/home/u/Movies/"_s};
    const struct {
        QString path;
        bool allowed;
    } cases[] = {
        {u"/V"_s, false},       {u"/V/"_s, false},   {u"/V/sub"_s, false}, {u"/V2"_s, true}, // a sibling is not inside
        {u"/home/u/Movies"_s, false}, {u"/home/u/Movies2"_s, true}, {u"/W"_s, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(R::canAddVideoFolderWithURL(QUrl::fromLocalFile(c.path), listed), c.allowed) << c.path.toStdString();
    // "/V3" is inside no listed folder, so the refusal here comes from the URL not being a local
    // file.
    EXPECT_FALSE(R::canAddVideoFolderWithURL(QUrl(u"https://x.example/V3"_s), listed));
    // With the root listed, every local path is inside it. A check that simply appended a slash to
    // the listed folder would look for "//" and let "/anything" through.
    EXPECT_FALSE(R::canAddVideoFolderWithURL(QUrl::fromLocalFile(u"/anything"_s), {u"/"_s}));
}

TEST(QVSettingsRulesTest, FoldersShowAndSortByTheirTildePaths) {
    EXPECT_EQ(R::abbreviatedPath(u"/home/u"_s, u"/home/u"_s), u"~"_s);
    // The home folder may end in a slash without the result losing its own: "~/Videos", not
    // "~Videos".
    EXPECT_EQ(R::abbreviatedPath(u"/home/u/Videos"_s, u"/home/u/"_s), u"~/Videos"_s);
    EXPECT_EQ(R::abbreviatedPath(u"/home/user2"_s, u"/home/u"_s), u"/home/user2"_s);
    // Sorting compares the tilde forms but returns the full paths. By full path "/home/u/A" would
    // come before "/srv/a"; as "~/A" it comes after.
    EXPECT_EQ(R::sortedVideoFolders({u"/srv/a"_s, u"/home/u/B"_s, u"/home/u/A"_s}, u"/home/u"_s),
              (QStringList{u"/srv/a"_s, u"/home/u/A"_s, u"/home/u/B"_s})); // "/" sorts before "~"
}

TEST(QVSettingsRulesTest, ListSettingsReadAsTheirStringsOnly) {
    // The number is dropped, not turned into "3" as a QVariant conversion would do.
    EXPECT_EQ(R::stringsOfList(QVariantList{u"a"_s, 3, QVariantMap(), u"b"_s}), (QStringList{u"a"_s, u"b"_s}));
    // QVariant::toStringList would make a one-item list of a single string, so the rule has to
    // look at the type first.
    EXPECT_TRUE(R::stringsOfList(u"a"_s).isEmpty());
    EXPECT_TRUE(R::stringsOfList(42).isEmpty());
    EXPECT_EQ(R::stringsOfList(QStringList{u"x"_s}), QStringList{u"x"_s});
}

TEST(QVSettingsRulesTest, LanguageDropsMoveTheRowOrAreRefused) {
    // The target is a gap between rows, 0 above the first and 3 below the last. The gaps just
    // above and just below the source leave it where it is, so 0->0, 0->1 and 2->3 are refused.
    // Moving down, the gap shifts up by one once the row is taken out: 1->3 ends at row 2. Moving
    // up needs no correction: 2->0 ends at row 0.
    const struct {
        int source, target;
        bool allowed;
        int destination;
    } cases[] = {{0, 0, false, -1}, {0, 1, false, -1}, {0, 3, true, 2}, {2, 0, true, 0}, {1, 3, true, 2}, {2, 3, false, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(R::canDropLanguage(c.source, c.target), c.allowed) << c.source << "->" << c.target;
        if (c.allowed) {
            EXPECT_EQ(R::languageDropDestination(c.source, c.target), c.destination);
        }
    }
    // The first of three dragged below the third becomes the last.
    EXPECT_EQ(R::movingLanguage({u"en"_s, u"fr"_s, u"de"_s}, 0, R::languageDropDestination(0, 3)),
              (QStringList{u"fr"_s, u"de"_s, u"en"_s}));
}

TEST(QVSettingsRulesTest, PaneSwitchKeepsTheTopEdge) {
    // The new height is the old one plus the pane height less the content height: 300 + 400 - 260
    // = 440, and 300 + 100 - 260 = 140. A change of 0.1 takes no time, while one of 0.2 already
    // gets the full duration.
    const struct {
        QRectF frame;
        qreal content, pane;
        QRectF expected;
        double duration;
    } cases[] = {
        {{100, 200, 500, 300}, 260, 400, {100, 200, 500, 440}, 0.25},
        {{100, 200, 500, 300}, 260, 100, {100, 200, 500, 140}, 0.25},
        {{100, 200, 500, 300}, 260, 260.1, {100, 200, 500, 300.1}, 0.0}, // 0.1 apart: no time
        {{0, 0, 500, 300}, 260, 260.2, {0, 0, 500, 300.2}, 0.25},
    };
    for (const auto& c : cases) {
        const auto result = R::paneSwitchFrame(c.frame, c.content, c.pane, 0.25);
        EXPECT_DOUBLE_EQ(result.frame.top(), c.expected.top());
        // The height is a sum of fractions such as 260.1, which binary floating point can't hold
        // exactly, hence the tolerance.
        EXPECT_NEAR(result.frame.height(), c.expected.height(), 1e-9);
        EXPECT_DOUBLE_EQ(result.duration, c.duration);
    }
}

TEST(QVSettingsRulesTest, CacheSizesAreWholeBoundedNumbers) {
    const auto reply = [](const QVariant& v) { return QVariantMap{{u"max_cache_size"_s, v}}; };
    const QString key = u"max_cache_size"_s;
    // This is 5 GiB and one byte: it doesn't fit in 32 bits, and the odd byte has to survive.
    EXPECT_EQ(R::byteCountInReply(reply(qint64(5368709121)), key), 5368709121);
    EXPECT_EQ(R::byteCountInReply(reply(0), key), 0);
    // 2^53 is accepted even when it arrives as a double; 2^60 is refused below, so the upper bound
    // lies between them.
    EXPECT_EQ(R::byteCountInReply(reply(9007199254740992.0), key), 9007199254740992);
    // The text "5" and true are refused although QVariant could convert both to a number. A
    // missing value is refused too, so it can't pass for a size of 0.
    for (const QVariant& bad : {QVariant(-1), QVariant(1.5), QVariant(1e300), QVariant(u"5"_s), QVariant(true),
                                QVariant(QVariantList{1}), QVariant(quint64(1) << 60), QVariant()})
        EXPECT_FALSE(R::byteCountInReply(reply(bad), key)) << bad.toString().toStdString();
    EXPECT_FALSE(R::byteCountInReply(QVariant(u"x"_s), key));
    // Typed numbers count GiB and are held between 1 and 1000: 0 becomes 1 GiB, and 99999 becomes
    // 1000 * 1073741824 bytes.
    EXPECT_EQ(R::maxCacheBytesForTyped(0), 1073741824);
    EXPECT_EQ(R::maxCacheBytesForTyped(99999), 1073741824000);
    EXPECT_EQ(R::maxCacheBytesForTyped(5), 5 * 1073741824LL);
}

TEST(QVTorrentSiteRulesTest, SitesLookValidByTheirParts) {
    // An empty part between or beside dots is refused, and so is a text with no dot. "a.b" fails
    // where "a.bc" passes, because one character is too short for the last part.
    for (const QString& refused : {u".a"_s, u"a..b"_s, u"a.b."_s, u"ab"_s, u"a.b"_s, u""_s})
        EXPECT_FALSE(QVTorrentSiteRules::stringLooksLikeValidSite(refused)) << refused.toStdString();
    for (const QString& valid : {u"a.bc"_s, u"127.0.0.1:8080"_s, u"x.example"_s})
        EXPECT_TRUE(QVTorrentSiteRules::stringLooksLikeValidSite(valid)) << valid.toStdString();
    // A long text is split once, never retried.
    EXPECT_TRUE(QVTorrentSiteRules::stringLooksLikeValidSite(QString(200000, u'a') + u".bc"_s));
}

TEST(QVTorrentSiteRulesTest, SuggestionsLoseSchemeAndOneTrailingSlash) {
    EXPECT_EQ(QVTorrentSiteRules::listedSuggestion(u"https://x.example/"_s), u"x.example"_s);
    EXPECT_EQ(QVTorrentSiteRules::listedSuggestion(u"http://x.example//"_s), u"x.example/"_s);
    QStringList many;
    // With 150 suggestions the list is cut to 100, and the cut keeps the front, so "s0.example"
    // stays first.
    for (int i = 0; i < 150; ++i)
        many << u"s%1.example"_s.arg(i);
    const QStringList listed = QVTorrentSiteRules::listedSuggestions(many);
    EXPECT_EQ(listed.size(), 100);
    EXPECT_EQ(listed.first(), u"s0.example"_s);
}

TEST(QVEventsRulesTest, EpisodeKeysSplitOnlyWithTwoParts) {
    EXPECT_EQ(QVEventsRules::makeEpisodeKey(2, 10), u"2:10"_s);
    // 4294967297 is 2^32 + 1, so its low 32 bits leave 1.
    EXPECT_EQ(QVEventsRules::makeEpisodeKey(-1, 4294967297LL), u"-1:1"_s); // each a 32-bit number
    const struct {
        QString key;
        qint64 season, episode;
    } cases[] = {{u"3:4"_s, 3, 4}, {u"3"_s, 9, 9}, {u"1:2:3"_s, 9, 9}, {u"x:5"_s, 0, 5}};
    for (const auto& c : cases) {
        // Starting at 9 shows whether the outputs were written at all. Keys of one or three parts
        // leave both alone, while "x:5" writes 0 for the part that isn't a number.
        qint64 season = 9, episode = 9;
        QVEventsRules::splitEpisodeKey(c.key, &season, &episode);
        EXPECT_EQ(season, c.season) << c.key.toStdString();
        EXPECT_EQ(episode, c.episode) << c.key.toStdString();
    }
}

TEST(QVEventsRulesTest, NewEpisodeMessagesFollowTheReleaseDate) {
    // The current time is passed in, which keeps the phrases repeatable. Noon leaves room for an
    // hour either way within the same day.
    const QDateTime now(QDate(2026, 5, 10), QTime(12, 0));
    EXPECT_EQ(QVEventsRules::newEpisodeMessage(now.addDays(-2), now), u"Aired 2 days ago."_s);
    EXPECT_EQ(QVEventsRules::newEpisodeMessage(now.addSecs(-3600), now), u"Aired 1 hour ago."_s);
    EXPECT_EQ(QVEventsRules::newEpisodeMessage(now.addSecs(3600), now), u"Airs today."_s);
    EXPECT_EQ(QVEventsRules::newEpisodeMessage(now.addDays(3), now), u"Airs in 3 days."_s);
    EXPECT_EQ(QVEventsRules::newEpisodeMessage(QDateTime(), now), QString());
    // Far dates still make a phrase.
    EXPECT_TRUE(QVEventsRules::newEpisodeMessage(QDateTime(QDate(1, 1, 1), QTime(0, 0)), now).startsWith(u"Aired "_s));
    EXPECT_TRUE(QVEventsRules::newEpisodeMessage(QDateTime(QDate(9999, 1, 1), QTime(0, 0)), now).startsWith(u"Airs in "_s));
}

TEST(QVEventsRulesTest, SuppressionListsKeepStringsAndNeverRepeat) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath(u"defaults.conf"_s));
    const QString key(QVEventsRules::SuppressedFromMarkingKey);
    EXPECT_FALSE(QVEventsRules::userDefaultsArrayContainsString(defaults, key, u"tt1"_s));
    defaults.setObject(key, u"tt1"_s); // not a list
    EXPECT_FALSE(QVEventsRules::userDefaultsArrayContainsString(defaults, key, u"tt1"_s));
    defaults.setObject(key, QVariantList{u"tt1"_s, 7});
    EXPECT_TRUE(QVEventsRules::userDefaultsArrayContainsString(defaults, key, u"tt1"_s));
    // The string is already listed, so nothing is saved: the list still has two items, the 7
    // included. Adding "tt2" does save, and the rewritten list holds strings alone, so the 7
    // disappears.
    EXPECT_FALSE(QVEventsRules::addStringToUserDefaultsArray(defaults, u"tt1"_s, key));
    EXPECT_EQ(defaults.objectForKey(key).toList().size(), 2); // nothing written
    EXPECT_TRUE(QVEventsRules::addStringToUserDefaultsArray(defaults, u"tt2"_s, key));
    EXPECT_EQ(defaults.objectForKey(key).toStringList(), (QStringList{u"tt1"_s, u"tt2"_s}));
    EXPECT_EQ(QVEventsRules::notificationText(QString(5000, u'x')).size(), 1000);
}
