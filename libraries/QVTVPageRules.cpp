/*
 * Finds a stream address in a web page by the rules in a channel URL's fragment. pageURL gives the
 * page to fetch; resolveWithPage splits the fragment, lets applyRegexpWithData push each rule's
 * text on one stack, and checks the last text with streamURLWithText. A rule that finds nothing
 * leaves the stack alone, so an earlier rule's text can still be the result.
 */
#include "libraries/QVTVPageRules.h"

#include "core/ErrorQV.h"
#include "core/QVLog.h"

#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace QVTVPageRules {

namespace {

// A decimal integer; anything else reads 0, as a number object reads text.
qint64 integerOr0(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

std::optional<QString> pageText(const QByteArray& page) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(page);
    if (!utf8.hasError())
        return text;
    // Bytes above 0x7F in a page that is not valid UTF-8 give no text at all, so no rule can match
    // a wrongly decoded page.
    for (const char byte : page) {
        if (static_cast<unsigned char>(byte) > 0x7F)
            return std::nullopt;
    }
    return QString::fromLatin1(page);
}

platform::Error unplayable() {
    return ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia);
}

} // namespace

Rule ruleWithValue(const QString& value) {
    const qsizetype semicolon = value.indexOf(u';');
    if (!value.startsWith(u'$') || semicolon < 0)
        return {0, 0, value};
    // Only the first semicolon ends the head; later ones belong to the pattern. "$2:1;src=(.+)"
    // has its semicolon at index 4, so the head is "2:1", giving match 2, group 1 and pattern
    // "src=(.+)".
    const QString head = value.mid(1, semicolon - 1);
    const qsizetype colon = head.indexOf(u':');
    Rule rule;
    rule.match = integerOr0(colon < 0 ? head : head.left(colon));
    rule.group = colon < 0 ? 0 : integerOr0(head.mid(colon + 1));
    rule.pattern = value.mid(semicolon + 1);
    return rule;
}

std::optional<QUrl> pageURL(const QUrl& channelURL) {
    const QString scheme = channelURL.scheme().toLower();
    if (scheme != u"html"_s && scheme != u"htmls"_s)
        return std::nullopt;
    QUrl page = channelURL.adjusted(QUrl::RemoveFragment);
    page.setScheme(scheme == u"html"_s ? u"http"_s : u"https"_s);
    return page;
}

void applyRegexpWithData(const QByteArray& page, const QString& value, QStringList& stack) {
    const Rule rule = ruleWithValue(value);
    // A dot also matches line breaks, so a pattern can span lines, and ^ and $ match at each
    // line's ends.
    const QRegularExpression expression(rule.pattern, QRegularExpression::CaseInsensitiveOption |
                                                          QRegularExpression::DotMatchesEverythingOption |
                                                          QRegularExpression::MultilineOption);
    if (!expression.isValid()) {
        QVInfoLog(u"channel", u"error compiling regexp %1: %2"_s, rule.pattern, expression.errorString());
        return;
    }
    const auto text = pageText(page);
    // integerOr0 lets negative numbers through, so they are refused here. Group 0 is the whole
    // match, and a group equal to captureCount is the last one. This bound also keeps the casts to
    // int below in range.
    if (!text || rule.match < 0 || rule.group < 0 || rule.group > expression.captureCount())
        return;
    qint64 index = 0;
    auto matches = expression.globalMatch(*text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // With M = 2, the matches at index 0 and 1 are skipped and the third is used.
        if (index++ < rule.match)
            continue;
        // A group in an alternative that was not taken adds nothing, but a group that captured
        // empty text does add an empty string.
        if (match.hasCaptured(int(rule.group)))
            stack << match.captured(int(rule.group));
        return;
    }
}

std::optional<QUrl> streamURLWithText(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const bool isFile = url.scheme().compare(u"file"_s, Qt::CaseInsensitive) == 0;
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || isFile)
        return std::nullopt;
    return url;
}

Resolution resolveWithPage(const QByteArray& page, const QString& fragment) {
    QStringList stack;
    // The fragment is split before any rule is read, so a pattern cannot contain "&". Two in a row
    // make an empty item, which fails the name test below.
    const QStringList items = fragment.isEmpty() ? QStringList() : fragment.split(u'&');
    for (const QString& item : items) {
        // Only the first "=" separates name and rule, so a pattern may contain more of them.
        const qsizetype equals = item.indexOf(u'=');
        const QString name = equals < 0 ? item : item.left(equals);
        if (name.compare(u"re"_s, Qt::CaseInsensitive) != 0)
            return {std::nullopt, unplayable()};
        applyRegexpWithData(page, equals < 0 ? QString() : item.mid(equals + 1), stack);
    }
    const auto url = stack.isEmpty() ? std::nullopt : streamURLWithText(stack.last());
    if (!url)
        return {std::nullopt, unplayable()};
    QVDebugLog(u"channel", u"channel URL is %1"_s, *url);
    return {url, std::nullopt};
}

} // namespace QVTVPageRules
