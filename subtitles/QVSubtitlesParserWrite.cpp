// The writing half of the parser (SRT and WebVTT bytes) and the credit filter.
#include "subtitles/QVSubtitlesParser.h"

#include "core/ErrorQV.h"
#include "core/QVLog.h"
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesCharset.h"

#include <array>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// One known pair of values, both in seconds. The start is kept only as its fractional part, so a
// row matches at whatever whole second the caption begins.
struct CreditTiming {
    double duration;
    double fraction;
};

// Durations and start fractions of the credit captions that subtitle sites insert.
constexpr std::array<CreditTiming, 6> CreditTimings{{
    {6.024, 0.0},
    {6.068, 0.305},
    {6.074, 0.305},
    {6.234, 0.305},
    {6.295, 0.305},
    {6.525, 0.375},
}};

// Credit phrases, subtitle sites and a prolific subtitle author, matched without case.
const QStringList& creditPhrases() {
    // Built on the first call and shared afterwards, so the returned reference stays valid for
    // callers to iterate over.
    static const QStringList phrases{
        u"sync and corrections"_s, u"sync & corrections"_s, u"synced and corrected"_s,
        u"synced & corrected"_s,   u"synced, corrected"_s,  u"sync, corrected"_s,
        u"subtitles by"_s,         u"opensubtitles.org"_s,  u"addic7ed.com"_s,
        u"podnapisi.net"_s,        u"subscene.com"_s,       u"tvsubtitles.net"_s,
        u"elderman"_s,
    };
    return phrases;
}

// Both values must agree with the same row. A caption from 95.305 to 101.373 lasts 6.068 with the
// start fraction 0.305, so it matches the second row; the same duration starting at 95.5 does not.
bool hasCreditTiming(const QVCaption& caption) {
    const double duration = caption.end() - caption.start();
    double whole = 0;
    const double fraction = std::modf(caption.start(), &whole);
    for (const CreditTiming& row : CreditTimings) {
        // The duration comes from a subtraction of doubles, so an exact comparison could miss a
        // match; the tolerance is one millisecond.
        if (std::fabs(duration - row.duration) < 0.001 && std::fabs(fraction - row.fraction) < 0.001)
            return true;
    }
    return false;
}

// A phrase counts wherever it stands in the text, so a caption that mixes dialogue with a credit
// is matched as a whole.
bool hasCreditPhrase(const QVCaption& caption) {
    const QString text = caption.plainText();
    for (const QString& phrase : creditPhrases()) {
        if (text.contains(phrase, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// An attribute without an SRT tag gives an empty view, which writeChange() takes as a sign to
// write nothing. The result is the bare tag name, so the colour value of a font tag has to be
// added by the caller.
QLatin1StringView tagOfAttribute(const QString& key) {
    if (key == QVCaptionAttributeBold)
        return QLatin1StringView("b");
    if (key == QVCaptionAttributeItalic)
        return QLatin1StringView("i");
    if (key == QVCaptionAttributeUnderlined)
        return QLatin1StringView("u");
    if (key == QVCaptionAttributeTextColor)
        return QLatin1StringView("font");
    return {};
}

// Writes the tags of one attribute that changes between two runs.
void writeChange(const QString& key, const QVariant& oldValue, const QVariant& newValue, QStringList& open,
                 QString& out) {
    // A colour is a value rather than a switch, so one change may both close and open a tag: going
    // from "#FF0000" to "#00FF00" writes the closing font tag and then a new opening one.
    if (key == QVCaptionAttributeTextColor) {
        const QString oldColor = oldValue.toString();
        const QString newColor = newValue.toString();
        if (!oldColor.isEmpty()) {
            out += u"</font>"_s;
            open.removeOne(key);
        }
        if (!newColor.isEmpty()) {
            out += u"<font color=\"%1\">"_s.arg(newColor);
            open.append(key);
        }
        return;
    }
    const QLatin1StringView tag = tagOfAttribute(key);
    if (tag.isEmpty())
        return;
    // The caller passes only values that differ, so a true old value means that the style ends
    // here. An absent attribute arrives as an invalid QVariant, which reads as false.
    if (oldValue.toBool()) {
        out += u"</%1>"_s.arg(tag);
        open.removeOne(key);
    } else if (newValue.toBool()) {
        out += u"<%1>"_s.arg(tag);
        open.append(key);
    }
}

} // namespace

// Either test alone is enough to drop a caption. The order of the remaining ones is kept and the
// input list is not changed.
QVCaptionList QVSubtitlesParser::captionsByRemovingUndesirableCaptions(const QVCaptionList& captions) {
    QVCaptionList kept;
    for (const QVCaption& caption : captions) {
        if (hasCreditTiming(caption) || hasCreditPhrase(caption)) {
            QVDebugLog(u"subsparser", u"removing caption %1"_s, caption.description());
            continue;
        }
        kept.append(caption);
    }
    return kept;
}

bool QVSubtitlesParser::canEncodeFormat(qint64 format) {
    return format == QVSubtitlesFormatSRT || format == QVSubtitlesFormatWebVTT;
}

// The error is written only on failure and may be null; on success whatever it held before stays.
std::optional<QByteArray> QVSubtitlesParser::encodeCaptions(const QVCaptionList& captions, qint64 format,
                                                            std::optional<platform::Error>* error) const {
    if (!canEncodeFormat(format)) {
        if (error)
            *error = ErrorQV::qvErrorWithCode(QVErrorCodeInvalidSubtitlesFormat);
        return std::nullopt;
    }
    // Both formats are written as UTF-8 with a byte order mark; they differ only in the header and
    // the decimal separator.
    return srtDataWithCaptions(captions, true, format == QVSubtitlesFormatWebVTT);
}

QByteArray QVSubtitlesParser::srtDataWithCaptions(const QVCaptionList& captions, bool utf8, bool vtt) {
    QByteArray data;
    if (utf8)
        data += "\xEF\xBB\xBF";
    // The header has to come before the first cue, and the empty line after it separates the two.
    // Only the byte order mark may precede it.
    if (vtt)
        data += "WEBVTT\r\n\r\n";
    const QChar separator = vtt ? u'.' : u',';
    int number = 0;
    for (const QVCaption& caption : captions) {
        // Numbers start at 1 and follow the list order, not the start times.
        data += QByteArray::number(++number) + "\r\n";
        data += formatSrtTime(caption.start(), separator).toLatin1() + " --> " +
                formatSrtTime(caption.end(), separator).toLatin1() + "\r\n";
        // A caption without text still gets its number and time line, so the numbering has no
        // gaps.
        QString text = caption.text() ? formatSrtWithAttributedString(*caption.text()) : QString();
        text.replace(u"\n"_s, u"\r\n"_s);
        data += utf8 ? text.toUtf8() : QVSubtitlesCharset::encodeWindows1252(text);
        data += "\r\n\r\n";
    }
    return data;
}

// 3725.5 splits into 3725 whole seconds and the fraction 0.500, which gives 01:02:05,500 with a
// comma as separator. Two digits are a minimum for the hours: 100 hours are written with three.
QString QVSubtitlesParser::formatSrtTime(double time, QChar separator) {
    // Converting NaN, an infinity or a number too large for the integer type is undefined, so such
    // times are replaced before the cast below.
    if (!std::isfinite(time) || std::fabs(time) >= 2147483648.0)
        time = 0; // never produced by the reader, which drops such captions
    qint64 whole = qint64(std::trunc(time));
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, "%.3f", time - std::floor(time));
    // A fraction of 0.9995 or more rounds up to a whole second: carry it.
    if (fraction[0] == '1')
        whole += 1;
    // 59.9996 shows the carry at work: its fraction prints as 1.000, whole becomes 60, and the
    // result is 00:01:00,000 instead of a time with 59 seconds.
    const qint64 hours = whole / 3600;
    const qint64 minutes = (whole - hours * 3600) / 60;
    const qint64 seconds = whole - hours * 3600 - minutes * 60;
    return u"%1:%2:%3%4%5"_s.arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(QLatin1StringView(fraction + 2, 3));
}

// Compares the attributes of each run with those of the run before and writes tags only where they
// differ. A plain "a" followed by a bold "b" gives a<b>b</b>, the last tag coming from the loop at
// the end.
QString QVSubtitlesParser::formatSrtWithAttributedString(const QVAttributedString& text) {
    QString out;
    QStringList open;
    QVariantMap previous;
    for (const QVAttributedString::Run& run : text.runs()) {
        // Attributes that end here first, so that a closing tag comes before an opening one.
        QStringList keys;
        // Keys found in both maps are left to the next step, so no key is handled twice.
        for (const QString& key : previous.keys()) {
            if (!run.attributes.contains(key))
                keys.append(key);
        }
        keys += run.attributes.keys();
        for (const QString& key : keys) {
            const QVariant oldValue = previous.value(key);
            const QVariant newValue = run.attributes.value(key);
            // An attribute that continues unchanged across a run boundary keeps its tag open
            // instead of being closed and reopened.
            if (oldValue != newValue)
                writeChange(key, oldValue, newValue, open, out);
        }
        out += stringByEscapingSrtText(text.string().mid(run.location, run.length));
        previous = run.attributes;
    }
    // Closes what the last run left open, latest first, so that these tags nest. Only attributes
    // with a tag get into the list, so the name is not empty here.
    for (qsizetype i = open.size() - 1; i >= 0; --i)
        out += u"</%1>"_s.arg(tagOfAttribute(open.at(i)));
    return out;
}

QString QVSubtitlesParser::stringByEscapingSrtText(const QString& text) {
    QString escaped = text;
    // The ampersand must go first: replaced later, it would also hit the entities written for the
    // brackets and turn &lt; into &amp;lt;.
    escaped.replace(u"&"_s, u"&amp;"_s);
    escaped.replace(u"<"_s, u"&lt;"_s);
    escaped.replace(u">"_s, u"&gt;"_s);
    return escaped;
}
