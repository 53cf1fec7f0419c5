// Finding a channel's stream in its web page: the rules, and a channel resolved
// against the fake live-TV service's pages.

#include "LiveTestSupport.h"

#include "core/ErrorQV.h"
#include "core/QVLog.h"
#include "libraries/QVTVChannel.h"
#include "libraries/QVTVPageRules.h"
#include "platform/urlsession/URLSession.h"
#include "tests/support/FakeLiveTV.h"

#include <gtest/gtest.h>

using namespace qvtest;
using namespace Qt::StringLiterals;

namespace {

// The page the rules run on. Its two video tags differ in address, so a rule can pick match 0 or
// match 1, and the links give one example each of a relative, file, javascript and rtmp address
// for the checks on what counts as a stream.
const QByteArray page = R"html(<html><head><title>Live</title></head><body>
<a href="/watch/one">one</a>
<video src="http://cdn.example/first.m3u8" data-kind="main"></video>
<video src="http://cdn.example/second.m3u8" data-kind="backup"></video>
<a href="relative/stream.m3u8">rel</a> <a href="file:///etc/passwd">f</a>
<a href="javascript:alert(1)">j</a> <a href="rtmp://live.example/app/key">r</a>
</body></html>)html";

// Runs the values in order against one shared stack, as successive rules of a fragment do. A rule
// that finds nothing leaves the stack as it was.
QStringList applied(const QByteArray& body, const QStringList& values) {
    QStringList stack;
    for (const QString& value : values)
        QVTVPageRules::applyRegexpWithData(body, value, stack);
    return stack;
}

} // namespace

// A rule reads as "$match:group;pattern", with both numbers 0 when missing or unreadable. Just the
// first semicolon separates, so "$3;x;y" means match 3 of the pattern "x;y". Without a semicolon
// there is no prefix: "$5" is itself the pattern.
TEST(LivePageRules, RulesNameTheMatchAndTheGroup) {
    const struct {
        QString value;
        qint64 match, group;
        QString pattern;
    } cases[] = {
        {u"$1:2;a(b)(c)"_s, 1, 2, u"a(b)(c)"_s},
        {u"$3;x;y"_s, 3, 0, u"x;y"_s},
        {u"$x:y;p"_s, 0, 0, u"p"_s},
        {u"$5"_s, 0, 0, u"$5"_s},
        {u"plain(.*)"_s, 0, 0, u"plain(.*)"_s},
        {u"$;p"_s, 0, 0, u"p"_s},
    };
    for (const auto& c : cases) {
        const auto rule = QVTVPageRules::ruleWithValue(c.value);
        EXPECT_EQ(rule.match, c.match) << c.value.toStdString();
        EXPECT_EQ(rule.group, c.group) << c.value.toStdString();
        EXPECT_EQ(rule.pattern, c.pattern) << c.value.toStdString();
    }
}

// Counting starts at 0 for matches, and group 0 is the whole match. "$1:2" takes the second video
// tag and its second group, the address. "$5" asks for a sixth match of two, and "$0:3" for a
// third group of two, so both add nothing, as do negative numbers.
TEST(LivePageRules, AMatchAddsItsGroupOnlyWhenBothExist) {
    const struct {
        QString rule;
        QStringList stack;
    } cases[] = {
        {u"$1:2;<video (src)=\"([^\"]+)\""_s, {u"http://cdn.example/second.m3u8"_s}},
        {u"$0:1;VIDEO SRC=\"([^\"]+)\""_s, {u"http://cdn.example/first.m3u8"_s}},
        {u"$5;<video"_s, {}},
        {u"$0:3;<video (src)=\"([^\"]+)\""_s, {}},
        {u"$0:2;<video (src)=\"([^\"]+)\"|(zzz)(y)"_s, {u"http://cdn.example/first.m3u8"_s}},
        {u"$0:1;<video src=\"[^\"]+\"|(never)"_s, {}},
        {u"$-1;<video"_s, {}},
        {u"$0:-1;<video"_s, {}},
        {u"<head>.*</head>"_s, {u"<head><title>Live</title></head>"_s}},
        {u"^<a href=\"(relative[^\"]*)\""_s, {u"<a href=\"relative/stream.m3u8\""_s}},
        {u"(unclosed"_s, {}},
        {u"(a+)+$"_s, {}},
    };
    // Some rows show how patterns are run: "VIDEO SRC" finds the lower-case tag, and "^" matches
    // at the start of a line inside the page. The "(never)" row has a group that exists in the
    // pattern but took no part in the match, which also adds nothing.
    for (const auto& c : cases)
        EXPECT_EQ(applied(page, {c.rule}), c.stack) << c.rule.toStdString();
}

TEST(LivePageRules, BadPatternsAndPagesAddNothing) {
    QStringList lines;
    // The log sink is global and the lambda writes to a local list, so the previous sink goes back
    // before the first ASSERT, which could leave the test early.
    const auto previous = QVSetLogSink([&](const QString& line) { lines << line; });
    EXPECT_TRUE(applied(page, {u"$0;(unclosed"_s}).isEmpty());
    QVSetLogSink(previous);
    ASSERT_EQ(lines.size(), 1);
    // The logged pattern starts after the semicolon: the "$0;" prefix is not part of what gets
    // compiled.
    EXPECT_TRUE(lines.first().contains(u"error compiling regexp (unclosed:"_s)) << lines.first().toStdString();

    // Backtracking without end stops at the engine's limit and matches nothing.
    const QByteArray runaway = QByteArray(40, 'a') + '!';
    EXPECT_TRUE(applied(runaway, {u"(a|aa)+$"_s, u"^(a+)+$"_s}).isEmpty());
    // A page that is neither UTF-8 nor ASCII.
    EXPECT_TRUE(applied("<video src=\"http://x/\xff\xfe.m3u8\">", {u"src=\"([^\"]+)\""_s}).isEmpty());
    // The two bytes C3 A9 must come out as the single character é, which shows that the page is
    // decoded as UTF-8 before matching.
    EXPECT_EQ(applied("src=\"http://x/caf\xc3\xa9.m3u8\"", {u"$0:1;src=\"([^\"]+)\""_s}),
              QStringList{u"http://x/caf\u00e9.m3u8"_s});
}

// The fragment is a list of "re=" rules joined by "&", applied in order to one stack whose last
// entry is the answer. With the first rule and one that finds nothing, the stack still ends in
// first.m3u8; with two that match, second.m3u8 lies on top. The key is read without regard to
// case.
TEST(LivePageRules, ResolutionTakesTheLastFoundStream) {
    const QString first = u"re=$0:1;<video src=\"([^\"]+)\""_s;
    const QString second = u"re=$1:1;<video src=\"([^\"]+)\""_s;
    const QString none = u"re=nothing-here"_s;
    const struct {
        QString fragment;
        std::optional<QUrl> url;
    } cases[] = {
        {first + u'&' + none, QUrl(u"http://cdn.example/first.m3u8"_s)},
        {first + u'&' + second, QUrl(u"http://cdn.example/second.m3u8"_s)},
        {u"RE=$0:1;<video src=\"([^\"]+)\""_s, QUrl(u"http://cdn.example/first.m3u8"_s)},
        {u"Re=$0:1;\"(rtmp://[^\"]+)\""_s, QUrl(u"rtmp://live.example/app/key"_s)},
        {first + u"&rx=x"_s, std::nullopt},
        {u"re"_s, std::nullopt},
        {none, std::nullopt},
        {QString(), std::nullopt},
        {u"re=$0:1;href=\"(relative[^\"]+)\""_s, std::nullopt},
        {u"re=$0:1;href=\"(file:[^\"]+)\""_s, std::nullopt},
        {u"re=$0:1;href=\"(javascript:[^\"]+)\""_s, std::nullopt},
        {u"re=$0:1;href=\"(/watch[^\"]+)\""_s, std::nullopt},
        {first + u"&re=$0:1;href=\"(file:[^\"]+)\""_s, std::nullopt},
    };
    // Two rows fail although their first rule found a stream. A key other than "re" rejects the
    // whole fragment, and a file address as the last find is refused without falling back to the
    // entry below it.
    for (const auto& c : cases) {
        const auto found = QVTVPageRules::resolveWithPage(page, c.fragment);
        EXPECT_EQ(found.url, c.url) << c.fragment.toStdString();
        if (!c.url) {
            ASSERT_TRUE(found.error) << c.fragment.toStdString();
            EXPECT_EQ(found.error->domain(), QString(QVErrorDomain));
            EXPECT_EQ(found.error->code(), 3);
        }
    }
    // The scheme of the whole text counts, so an http address inside a data address does not
    // qualify, nor does a file address that names a host.
    EXPECT_FALSE(QVTVPageRules::streamURLWithText(u"data:text/plain,http://x"_s));
    EXPECT_FALSE(QVTVPageRules::streamURLWithText(u"file://host/share/x.m3u8"_s));
    EXPECT_TRUE(QVTVPageRules::streamURLWithText(u"https://cdn.example/live.m3u8?t=1"_s));
}

// Gives the channel tests a fake service to fetch pages from and a way to build page addresses on
// it.
class TVChannelTest : public ::testing::Test {
protected:
    FakeLiveTV tv;

    // A channel of the page at `path` on the fake, with `rules` as its fragment.
    QUrl pageChannelURL(const QString& path, const QString& rules, const QString& scheme = u"html"_s) {
        // The html scheme marks the address as a page to be searched rather than a stream, and the
        // fragment carries the rules along with it.
        QUrl url = tv.url(path);
        url.setScheme(scheme);
        url.setFragment(rules);
        return url;
    }
    static URLsAnswer& resolve(const QUrl& url, URLsAnswer& answer) {
        // The channel is a temporary that this statement releases, so an answer that comes later
        // must not depend on the caller holding the channel. The caller's answer object, however,
        // has to outlive the request.
        QVTVChannel::channelWithTitle(u"Channel"_s, std::nullopt, url)->contentURLsWithCompletion(answer.completion());
        return answer;
    }
};

TEST_F(TVChannelTest, DirectStreamsComeAtOnceAndOtherSchemesFail) {
    URLsAnswer direct;
    resolve(QUrl(u"HTTPS://cdn.example/live.m3u8"_s), direct);
    // The count is read without waiting: a direct stream, or a refused scheme below, answers
    // before the call returns. The upper-case scheme is accepted as well.
    EXPECT_EQ(direct.calls, 1);
    EXPECT_EQ(onlyURL(direct), QUrl(u"HTTPS://cdn.example/live.m3u8"_s));
    for (const QString& url : {u"rtmp://live.example/x"_s, u"file:///tmp/x.ts"_s, u"relative"_s}) {
        URLsAnswer failed;
        resolve(QUrl(url), failed);
        EXPECT_EQ(failed.calls, 1);
        ASSERT_TRUE(failed.get<1>()) << url.toStdString();
        EXPECT_EQ(failed.get<1>()->code(), 3);
    }
    EXPECT_EQ(tv.requests().size(), 0);
}

TEST_F(TVChannelTest, APageChannelFindsItsStreamWithTheBrowserUserAgent) {
    tv.setPage(u"/watch/news"_s, page);
    URLsAnswer answer;
    // "$1:1" selects the second video tag and its first group, so the answer is second.m3u8.
    resolve(pageChannelURL(u"/watch/news"_s, u"re=$1:1;<video src=\"([^\"]+)\""_s), answer);
    ASSERT_TRUE(answer.wait());
    EXPECT_FALSE(answer.get<1>());
    EXPECT_EQ(onlyURL(answer), QUrl(u"http://cdn.example/second.m3u8"_s));
    ASSERT_EQ(tv.requests().size(), 1);
    // The fragment stays on this side: the request names the path alone, without the rules.
    EXPECT_EQ(tv.requests().first().target, "/watch/news");
    EXPECT_EQ(tv.requests().first().header("User-Agent"), QVTVChannel::BrowserUserAgent);
}

TEST_F(TVChannelTest, PageFailuresAreErrors) {
    tv.setPage(u"/watch/news"_s, page);
    const QString rules = u"re=$0:1;<video src=\"([^\"]+)\""_s;
    // The 404 reply carries a page on which the rule would match. The status has to decide before
    // the body is searched.
    tv.failPath(u"/gone"_s, {404, page});
    tv.failPath(u"/closed"_s, FakeLiveTV::Failure::closing());
    const struct {
        QUrl url;
        QString domain;
        // Here 0 means that the code is not compared. For the broken connection the domain alone
        // is checked.
        int code;
    } cases[] = {
        {pageChannelURL(u"/gone"_s, rules), QString(QVErrorDomain), 4},
        {pageChannelURL(u"/closed"_s, rules), QString(platform::URLErrorDomain), 0},
        {pageChannelURL(u"/watch/news"_s, u"rx=x"_s), QString(QVErrorDomain), 3},
        {pageChannelURL(u"/watch/news"_s, u"re=nowhere"_s), QString(QVErrorDomain), 3},
    };
    for (const auto& c : cases) {
        URLsAnswer answer;
        resolve(c.url, answer);
        ASSERT_TRUE(answer.wait());
        EXPECT_TRUE(answer.get<0>().isEmpty());
        ASSERT_TRUE(answer.get<1>()) << c.url.toString().toStdString();
        EXPECT_EQ(answer.get<1>()->domain(), c.domain);
        if (c.code != 0) {
            EXPECT_EQ(answer.get<1>()->code(), c.code);
        }
    }
}
