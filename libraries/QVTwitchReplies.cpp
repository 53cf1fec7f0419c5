/*
 * Turns raw answers of the Twitch API into typed values, and builds query strings, image addresses
 * and playlist URLs from such values. For a page, jsonWithReply yields the JSON, from which
 * objectEntries takes the items and continuationWithData the next offset; offsetWithContinuation
 * writes that offset as text for the following request. For playback, tokenWithReply yields the
 * pair that playlistURL needs, and playlistError judges what comes back. The reply readers test
 * the transport error first, then the status, then the body, so the earliest cause is the one
 * reported.
 */
#include "libraries/QVTwitchReplies.h"

#include "catalogue/QVLocalizedText.h"
#include "core/DictionaryQV.h"
#include "core/ErrorQV.h"
#include "core/URLQV.h"
#include "libraries/QVLiveEndpoints.h"
#include "platform/foundation/Json.h"
#include "platform/urlsession/URLSession.h"

#include <QLocale>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace QVTwitchReplies {

namespace {

// Leading sign and digits, as a number object reads a string: "12abc" is 12, "abc"
// is 0; a value past the range saturates.
qint64 leadingInteger(QStringView text) {
    qsizetype i = 0;
    const bool negative = i < text.size() && text[i] == u'-';
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    qint64 value = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give a wrong
    // value; the test below 128 ends the number there.
    for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
        const int digit = text[i].unicode() - '0';
        // Tested before multiplying, because signed overflow is undefined. For 9223372036854775808
        // the last digit is 8, the limit becomes 922337203685477579, and the value so far,
        // 922337203685477580, exceeds it, so the result saturates.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace

QString queryWithParameters(const Parameters& parameters) {
    QStringList items;
    for (const auto& [key, value] : parameters) {
        // A number is dropped together with its key: "limit" as the text "20" and "offset" as the
        // number 40 give just "limit=20". Callers must turn numbers into text first.
        if (const auto text = DictionaryQV::stringValue(value))
            items << key + u'=' + *text;
    }
    return items.join(u'&');
}

JSONReply jsonWithReply(const QUrl& url, const std::optional<QByteArray>& data, std::optional<int> statusCode,
                        const std::optional<platform::Error>& error) {
    if (error)
        return {{}, error};
    if (auto statusError = ErrorQV::errorWithURLResponse(url, statusCode))
        return {{}, statusError};
    std::optional<platform::Error> parseError;
    // A reply without a body is parsed as empty bytes, so the parser judges it like other
    // malformed text.
    auto json = platform::Json::parse(data.value_or(QByteArray()), &parseError);
    if (!json)
        return {{}, parseError};
    return {*json, std::nullopt};
}

platform::Error pageError(const platform::Error& error) {
    // A transport error (refused, timed out, no such host) never reached Twitch; anything
    // else is an answer the library could not use.
    const QString format = error.domain() == QString(platform::URLErrorDomain)
                               ? QVLocalizedText::localized(u"Twitch could not be reached: %1"_s)
                               : QVLocalizedText::localized(u"Twitch could not be loaded: %1"_s);
    return ErrorQV::errorInContext(error, format);
}

QList<QVariantMap> objectEntries(const QVariant& json, const QString& key) {
    QList<QVariantMap> entries;
    const auto object = DictionaryQV::dictValue(json);
    const auto array = object ? DictionaryQV::arrayForKey(*object, key) : std::nullopt;
    // Entries that are not objects are skipped, so [object, null, object] gives two entries. The
    // list's size is therefore no measure of how far the page advanced.
    for (const QVariant& entry : array.value_or(QVariantList())) {
        if (auto map = DictionaryQV::dictValue(entry))
            entries << *map;
    }
    return entries;
}

std::optional<qint64> continuationWithData(const QVariant& json) {
    const auto object = DictionaryQV::dictValue(json);
    const auto links = object ? DictionaryQV::dictForKey(*object, u"_links"_s) : std::nullopt;
    const auto next = links ? DictionaryQV::stringForKey(*links, u"next"_s) : std::nullopt;
    if (!next)
        return std::nullopt;
    const QUrl url(*next);
    if (!url.isValid())
        return std::nullopt;
    // Splitting the encoded form keeps an escaped "&" (%26) inside its value. "limit=20&offset=40"
    // gives 40.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(u'&')) {
        if (item.startsWith(u"offset="_s))
            return leadingInteger(QStringView(item).mid(7));
    }
    return std::nullopt;
}

QString offsetWithContinuation(const QVariant& continuation) {
    const auto number = DictionaryQV::numberValue(continuation);
    // Returned as text because queryWithParameters would leave a number out.
    return number ? QString::number(number->longLongValue()) : u"0"_s;
}

TokenReply tokenWithReply(const QUrl& url, const std::optional<QByteArray>& data, std::optional<int> statusCode,
                          const std::optional<platform::Error>& error) {
    if (error)
        return {std::nullopt, error};
    if (auto statusError = ErrorQV::errorWithURLResponse(url, statusCode))
        return {std::nullopt, statusError};
    // The parser's error is not collected: broken JSON, an array and a missing field all leave the
    // token or the signature empty and end in the same error below.
    const auto json = platform::Json::parse(data.value_or(QByteArray()));
    const auto object = json ? DictionaryQV::dictValue(*json) : std::nullopt;
    const auto token = object ? DictionaryQV::stringForKey(*object, u"token"_s) : std::nullopt;
    const auto sig = object ? DictionaryQV::stringForKey(*object, u"sig"_s) : std::nullopt;
    if (!token || !sig)
        return {std::nullopt, ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia)};
    return {AccessToken{*token, *sig}, std::nullopt};
}

std::optional<platform::Error> playlistError(const QUrl& url, const std::optional<QByteArray>& data,
                                            std::optional<int> statusCode,
                                            const std::optional<platform::Error>& error) {
    if (error)
        return error;
    if (auto statusError = ErrorQV::errorWithURLResponse(url, statusCode))
        return statusError;
    // An answer shorter than the signature fails too, so a caller that reads the body in parts
    // must have gathered at least seven bytes before asking.
    if (!data || !data->startsWith(PlaylistSignature))
        return ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia);
    return std::nullopt;
}

QUrl playlistURL(const QUrl& base, const QString& channelPathSegment, const AccessToken& token, quint32 p) {
    // The three values go in through a single arg call, which does not search inserted text for
    // markers. With chained calls, an escape in the token such as "%22" could itself be taken for
    // a place marker.
    const QString query = u"player=twitchweb&token=%1&sig=%2&allow_audio_only=true&allow_source=true&type=any&p=%3"_s
                              .arg(URLQV::qvStringByURLEncodingString(token.token),
                                   URLQV::qvStringByURLEncodingString(token.sig), QString::number(p));
    return QVLiveEndpoints::urlWithPath(base, u"/api/channel/hls/%1.m3u8"_s.arg(channelPathSegment), query);
}

QString decimalText(const QVariant& value) {
    const auto number = DictionaryQV::numberValue(value);
    if (!number)
        return QString();
    const QLocale locale;
    if (number->isFloatingPoint()) {
        const double d = number->doubleValue();
        // Infinity and NaN have no digits to group, so they are written without the locale.
        if (!std::isfinite(d))
            return QString::number(d);
        // The 'f' format avoids an exponent, and the shortest precision adds no padding: 0.5 stays
        // 0.5 with the locale's decimal sign.
        return locale.toString(d, 'f', QLocale::FloatingPointShortest);
    }
    // Unsigned values need their own branch: read as signed, 18446744073709551615 would come out
    // as -1.
    if (number->variant().typeId() == QMetaType::ULongLong)
        return locale.toString(number->unsignedLongLongValue());
    return locale.toString(number->longLongValue());
}

std::optional<QString> countText(const QVariantMap& data, const QString& key, const QString& format) {
    // Checked first because decimalText gives an empty string for anything but a number, which
    // would leave a text such as " viewers".
    if (!DictionaryQV::numberForKey(data, key))
        return std::nullopt;
    return QVLocalizedText::withObject(format, decimalText(data.value(key)));
}

namespace {

// Whole pixels, truncated; nothing for a size no image could have.
std::optional<QSize> wholeSize(double width, double height) {
    constexpr double largest = 1 << 20;
    // Written as a negated range so that NaN, which fails every comparison, is rejected too. The
    // upper bound also keeps the conversion to int defined.
    if (!(width >= 0 && width < largest && height >= 0 && height < largest))
        return std::nullopt;
    return QSize(int(width), int(height));
}

} // namespace

std::optional<QSize> gameBoxSize(const QSizeF& size) {
    constexpr double ratio = 1.397;
    const double w = size.width(), h = size.height();
    // The side that would fall short is enlarged. A 100 × 200 thumbnail is too tall (200 > 139.7)
    // and gives 143 × 200; a 200 × 200 one keeps its width and gives 200 × 279.
    if (h > ratio * w)
        return wholeSize(h / ratio, h);
    return wholeSize(w, ratio * w);
}

std::optional<QSize> streamPreviewSize(const QSizeF& size) {
    constexpr double ratio = 1.77;
    const double w = size.width(), h = size.height();
    // The same covering rule for landscape: 320 × 150 is too wide (320 > 265.5) and gives 320 ×
    // 180, while 150 × 150 keeps its height and gives 265 × 150.
    if (w > ratio * h)
        return wholeSize(w, w / ratio);
    return wholeSize(ratio * h, h);
}

std::optional<QUrl> imageURLWithTemplate(const QString& imageTemplate, const std::optional<QSize>& size) {
    if (imageTemplate.isEmpty() || !size)
        return std::nullopt;
    QString text = imageTemplate;
    text.replace(u"{width}"_s, QString::number(size->width()));
    text.replace(u"{height}"_s, QString::number(size->height()));
    const QUrl url(text);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

std::optional<QString> templateOf(const QVariantMap& data, const QString& key) {
    const auto object = DictionaryQV::dictForKey(data, key);
    return object ? DictionaryQV::stringForKey(*object, u"template"_s) : std::nullopt;
}

} // namespace QVTwitchReplies
