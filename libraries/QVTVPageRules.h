#pragma once
// Finding a live stream in a channel's web page. A channel whose URL has the
// scheme "html" (page over HTTP) or "htmls" (over HTTPS) carries extraction rules in
// its fragment: "&"-separated items "re=RULE" (the name without regard to case).
// A rule is "$M;PATTERN" or "$M:G;PATTERN" (take capture group G of match M, both
// from 0), or a bare PATTERN (M = G = 0). Every rule is applied to the whole page
// in order; the last text found is the stream.
//
// Patterns come from outside: one that does not compile adds nothing (logged),
// and one that backtracks without end stops at the regular-expression engine's
// match limit and matches nothing. Pure functions, safe on any thread.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace QVTVPageRules {

struct Rule {
    qint64 match = 0;
    qint64 group = 0;
    QString pattern;
};

// M, G and the pattern of a rule's text; text that is not a number counts as 0.
[[nodiscard]] Rule ruleWithValue(const QString& value);

// The page of a rule-carrying channel URL: "http" for "html", "https" for "htmls",
// without the fragment; nothing for any other scheme.
[[nodiscard]] std::optional<QUrl> pageURL(const QUrl& channelURL);

// Adds to `stack` the text of the rule's group in its match over `page` (UTF-8, or
// ASCII), when that match exists and the group took part in it.
void applyRegexpWithData(const QByteArray& page, const QString& value, QStringList& stack);

// A found text as a stream: only an absolute URL with a host and a scheme other
// than "file" (http, https or a streaming scheme such as rtmp). A relative link,
// or a "file:", "javascript:" or "data:" text, is not a stream.
[[nodiscard]] std::optional<QUrl> streamURLWithText(const QString& text);

struct Resolution {
    std::optional<QUrl> url;
    std::optional<platform::Error> error;
};

// The stream that the rules of `fragment` (percent-decoded) find in `page`; the
// code-3 error for a misnamed rule item, no match, or a last match that is not a
// stream.
[[nodiscard]] Resolution resolveWithPage(const QByteArray& page, const QString& fragment);

} // namespace QVTVPageRules
