/*
 * Holds two separate XML escapers, clock text conversions in both directions and a cut at the last
 * colon. XMLUnEscape and XMLEscape share one table of entity texts and make a pass over the whole
 * string for each replacement. UPNPEscapeXML does not use the table and goes through its text
 * once.
 */
#include "Netvane/UPNPStringExtensions.h"

#include "Netvane/UPNPParsedObject.h"

#include <QStringList>

#include <array>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// XMLUnEscape pairs these with its own values by index, so both arrays must keep the same order.
const std::array<QString, 10>& entityTexts() {
    static const std::array<QString, 10> texts{u"&amp;"_s,  u"&quot;"_s, u"&#x27;"_s, u"&#x39;"_s, u"&#x92;"_s,
                                               u"&#x96;"_s, u"&gt;"_s,   u"&lt;"_s,   u"&#10;"_s,  u"&#13;"_s};
    return texts;
}

} // namespace

namespace StringUPnPExtentions {

QString XMLUnEscape(const QString& text) {
    if (text.size() <= 1)
        return text;
    const std::array<QString, 10> values{u"&"_s, u"\""_s, u"'"_s,  u"'"_s,  u"'"_s,
                                         u"'"_s, u">"_s,  u"<"_s,  u"\n"_s, u"\r"_s};
    QString result = text;
    for (size_t i = 0; i < values.size(); ++i)
        result.replace(entityTexts()[i], values[i]);
    return result;
}

QString XMLEscape(const QString& text) {
    if (text.size() <= 1)
        return text;
    QString result = text;
    // Entity texts already in the input become full stops before anything is escaped: "a&lt;b"
    // gives "a.b".
    for (const QString& entity : entityTexts())
        result.replace(entity, u"."_s);
    // The ampersand has to go first, or the ones that the later replacements bring in would be
    // escaped again, turning "<" into "&amp;lt;".
    result.replace(u"&"_s, u"&amp;"_s);
    result.replace(u"\""_s, u"&quot;"_s);
    result.replace(u"'"_s, u"&#x27;"_s);
    result.replace(u">"_s, u"&gt;"_s);
    result.replace(u"<"_s, u"&lt;"_s);
    result.replace(u"\n"_s, u"&#10;"_s);
    result.replace(u"\r"_s, u"&#13;"_s);
    return result;
}

qint32 HMS2Seconds(const QString& text) {
    const QStringList parts = text.split(u':');
    if (parts.size() != 3)
        return 0;
    // Summed in 64 bits so that large hours reach the clamp intact: 600000 hours make 2160000000
    // seconds, more than a qint32 holds.
    const qint64 total = qint64(UPNPReadInt32(parts[0])) * 3600 + qint64(UPNPReadInt32(parts[1])) * 60 +
                         UPNPReadInt32(parts[2]);
    return static_cast<qint32>(std::clamp<qint64>(total, std::numeric_limits<qint32>::min(),
                                                   std::numeric_limits<qint32>::max()));
}

QString Seconds2HMS(qint32 seconds) {
    if (seconds < 1)
        return u"00:00:00"_s;
    // Hours are not wrapped at a day or at two digits: 360000 gives "100:00:00".
    return QString::asprintf("%.2d:%.2d:%.2d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

} // namespace StringUPnPExtentions

QString UPNPTypeWithoutVersion(const QString& type) {
    const qsizetype colon = type.lastIndexOf(u':');
    return colon < 0 ? type : type.left(colon);
}

QString UPNPEscapeXML(const QString& text) {
    if (text.isEmpty())
        return text;
    QString out;
    out.reserve(text.size() + text.size() / 8);
    const QChar* units = text.constData();
    const qsizetype n = text.size();
    // Start of the units not yet copied. Kept units only lengthen this run, and it is copied in
    // one go when something must be replaced or dropped. For "a<b", the "<" flushes "a", moves the
    // start to 2 and appends the entity; the last flush adds "b".
    qsizetype runStart = 0;
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            out.append(units + runStart, end - runStart);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = units[i].unicode();
        const char* entity = nullptr;
        bool drop = false;
        switch (c) {
        case u'"': entity = "&quot;"; break;
        case u'&': entity = "&amp;"; break;
        case u'\'': entity = "&apos;"; break;
        case u'<': entity = "&lt;"; break;
        case u'>': entity = "&gt;"; break;
        case u'\t':
        case u'\n':
        case u'\r': break;
        default:
            if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
                drop = true;
            } else if (QChar::isHighSurrogate(c)) {
                // Stepping over the low half here keeps the next round from dropping it as a lone
                // surrogate.
                if (i + 1 < n && QChar::isLowSurrogate(units[i + 1].unicode())) {
                    ++i; // a well-formed pair stays whole
                } else {
                    drop = true;
                }
            } else if (QChar::isLowSurrogate(c)) {
                drop = true;
            }
        }
        if (!entity && !drop)
            continue;
        flush(i);
        runStart = i + 1;
        if (entity)
            out.append(QLatin1StringView(entity));
    }
    // Copies what follows the last replacement, which is the whole text when nothing was replaced
    // or dropped.
    flush(n);
    return out;
}
