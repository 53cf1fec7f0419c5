// The reading half of the parser: text decoding, SRT blocks, times and markup.
#include "subtitles/QVSubtitlesParser.h"

#include "core/ErrorQV.h"
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesCharset.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Times at or beyond this many seconds (either sign) are not kept: the writer turns
// times into integers.
constexpr double TimeLimit = 2147483648.0;

bool isLineEnd(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isBlankOrLineEnd(QChar c) { return c.isSpace() || isLineEnd(c); }

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

QString decodeStrict(QStringConverter::Encoding encoding, const QByteArray& data, bool* failed) {
    QStringDecoder decoder(encoding);
    QString text = decoder.decode(data);
    *failed = decoder.hasError();
    return text;
}

// Whether UTF-16 bytes are whole units that pair every surrogate.
bool isValidUtf16(const QByteArray& data, bool littleEndian) {
    if (data.size() % 2 != 0)
        return false;
    bool expectLow = false;
    for (qsizetype i = 0; i < data.size(); i += 2) {
        const uchar first = uchar(data.at(i));
        const uchar second = uchar(data.at(i + 1));
        const char16_t unit = littleEndian ? char16_t(first | (second << 8)) : char16_t((first << 8) | second);
        if (expectLow != QChar::isLowSurrogate(unit))
            return false;
        expectLow = QChar::isHighSurrogate(unit);
    }
    return !expectLow;
}

QString decodeByMark(const QByteArray& data) {
    bool failed = false;
    if (data.size() < 4)
        return QString::fromLatin1(data);
    if (data.startsWith("\xFF\xFE")) {
        QString text = decodeStrict(QStringConverter::Utf16LE, data, &failed);
        return failed || !isValidUtf16(data, true) ? QString() : text;
    }
    if (data.startsWith("\xFE\xFF")) {
        QString text = decodeStrict(QStringConverter::Utf16BE, data, &failed);
        return failed || !isValidUtf16(data, false) ? QString() : text;
    }
    QString text = decodeStrict(QStringConverter::Utf8, data, &failed);
    return failed ? QString::fromLatin1(data) : text;
}

// A decimal number at the head of `part` (after blanks) as a 32-bit float, read as far
// as it goes; 0 when there is none. Only decimal digits, a point and an exponent count,
// so "inf", "nan" and hexadecimal read as 0.
float readFloat(QStringView part) {
    qsizetype i = 0;
    while (i < part.size() && part.at(i).isSpace())
        ++i;
    std::string number;
    if (i < part.size() && (part.at(i) == u'+' || part.at(i) == u'-')) {
        if (part.at(i) == u'-')
            number += '-';
        ++i;
    }
    qsizetype digits = 0;
    for (; i < part.size() && isAsciiDigit(part.at(i)); ++i, ++digits)
        number += char(part.at(i).unicode());
    if (i < part.size() && part.at(i) == u'.') {
        number += '.';
        for (++i; i < part.size() && isAsciiDigit(part.at(i)); ++i, ++digits)
            number += char(part.at(i).unicode());
    }
    if (digits == 0)
        return 0;
    bool negativeExponent = false;
    if (i + 1 < part.size() && (part.at(i) == u'e' || part.at(i) == u'E')) {
        qsizetype j = i + 1;
        std::string exponent = "e";
        if (part.at(j) == u'+' || part.at(j) == u'-') {
            negativeExponent = part.at(j) == u'-';
            exponent += char(part.at(j).unicode());
            ++j;
        }
        if (j < part.size() && isAsciiDigit(part.at(j))) {
            for (; j < part.size() && isAsciiDigit(part.at(j)); ++j)
                exponent += char(part.at(j).unicode());
            number += exponent;
        }
    }
    float value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Too large for a float is infinite; too small is zero.
        const bool negative = number.front() == '-';
        value = negativeExponent ? 0.0f : (negative ? -INFINITY : INFINITY);
    }
    return value;
}

class Scanner {
public:
    explicit Scanner(const QString& text) : m_text(text) {}

    bool atEnd() const { return m_position >= m_text.size(); }
    void skipBlanksAndLineEnds() {
        while (!atEnd() && isBlankOrLineEnd(m_text.at(m_position)))
            ++m_position;
    }
    QString upToLineEnd() {
        const qsizetype start = m_position;
        while (!atEnd() && !isLineEnd(m_text.at(m_position)))
            ++m_position;
        return m_text.mid(start, m_position - start);
    }
    // The text up to `marker` and the marker consumed; nothing when there is no marker.
    std::optional<QString> upToAndPast(QStringView marker) {
        const qsizetype found = m_text.indexOf(marker, m_position);
        if (found < 0)
            return std::nullopt;
        QString text = m_text.mid(m_position, found - m_position);
        m_position = found + marker.size();
        return text;
    }
    // The text up to the next "\n" (or the end), the "\n" consumed.
    QString lineUpToLF() {
        const qsizetype found = m_text.indexOf(u'\n', m_position);
        const qsizetype end = found < 0 ? m_text.size() : found;
        QString line = m_text.mid(m_position, end - m_position);
        m_position = found < 0 ? m_text.size() : found + 1;
        return line;
    }

private:
    const QString& m_text;
    qsizetype m_position = 0;
};

QString trimmed(const QString& text, bool (*drop)(QChar)) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && drop(text.at(start)))
        ++start;
    while (end > start && drop(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

bool isCR(QChar c) { return c == u'\r'; }

bool usableTime(double time) { return std::isfinite(time) && std::fabs(time) < TimeLimit; }

// One block from its time line on; nothing when the text holds no more "-->".
std::optional<std::optional<QVCaption>> readBlock(Scanner& scanner) {
    scanner.skipBlanksAndLineEnds();
    const std::optional<QString> startText = scanner.upToAndPast(u"-->");
    if (!startText)
        return std::nullopt;
    scanner.skipBlanksAndLineEnds();
    const QString endText = scanner.upToLineEnd();
    scanner.lineUpToLF(); // the rest of the time line
    QString text;
    while (!scanner.atEnd()) {
        const QString line = trimmed(scanner.lineUpToLF(), isCR);
        if (line.isEmpty())
            break;
        if (!text.isEmpty())
            text += u'\n';
        text += line;
    }
    const double start = QVSubtitlesParser::parseStrTime(*startText);
    const double end = QVSubtitlesParser::parseStrTime(endText);
    if (!(end > start) || !usableTime(start) || !usableTime(end))
        return std::optional<QVCaption>();
    return QVCaption(start, end, QVSubtitlesParser::attributedStringWithSrtText(trimmed(text, isLineEnd)));
}

// A tag or entity name longer than this is not markup: no recognised tag needs more, and
// looking further for the closer would make the scan quadratic on a caption full of "<".
constexpr qsizetype MaximumMarkupName = 64;

void applyFontTag(QStringView tag, bool closing, QVariantMap& attributes) {
    if (closing) {
        attributes.remove(QVCaptionAttributeTextColor);
        return;
    }
    for (const QStringView word : tag.split(u' ')) {
        const QList<QStringView> parts = word.split(u'=');
        if (parts.size() != 2 || parts.at(0).compare(u"color", Qt::CaseInsensitive) != 0)
            continue;
        const QString value = trimmed(parts.at(1).toString(), [](QChar c) { return c == u'"'; });
        if (value.startsWith(u'#'))
            attributes.insert(QVCaptionAttributeTextColor, value);
    }
}

// Applies a tag to the attributes; false when the tag is not one of the markup's.
bool applyTag(QStringView tag, QVariantMap& attributes) {
    const bool closing = tag.startsWith(u'/');
    if (closing)
        tag = tag.sliced(1);
    const auto is = [tag](QStringView name) { return tag.compare(name, Qt::CaseInsensitive) == 0; };
    QLatin1StringView key;
    if (is(u"i") || is(u"em"))
        key = QVCaptionAttributeItalic;
    else if (is(u"b") || is(u"strong"))
        key = QVCaptionAttributeBold;
    else if (is(u"u"))
        key = QVCaptionAttributeUnderlined;
    else if (tag.startsWith(u"font", Qt::CaseInsensitive)) {
        applyFontTag(tag, closing, attributes);
        return true;
    } else
        return false;
    if (closing)
        attributes.remove(key);
    else
        attributes.insert(key, true);
    return true;
}

std::optional<QString> entityText(QStringView name) {
    if (name.compare(u"lt", Qt::CaseInsensitive) == 0)
        return u"<"_s;
    if (name.compare(u"gt", Qt::CaseInsensitive) == 0)
        return u">"_s;
    if (name.compare(u"amp", Qt::CaseInsensitive) == 0)
        return u"&"_s;
    return std::nullopt;
}

// The name of the tag or entity whose opener is at `opener`, and the index just past it.
// The closer is looked for only within the longest name, so each opener costs at most
// that much; a name that runs to the end of the text ends there. Nothing when no closer
// comes within reach.
std::optional<std::pair<QStringView, qsizetype>> markupName(QStringView text, qsizetype opener, QChar closer) {
    const qsizetype start = opener + 1;
    const QStringView window = text.sliced(start, std::min(text.size() - start, MaximumMarkupName + 1));
    const qsizetype close = window.indexOf(closer);
    if (close >= 0)
        return std::pair(window.first(close), start + close + 1);
    if (window.size() <= MaximumMarkupName)
        return std::pair(window, text.size());
    return std::nullopt;
}

} // namespace

bool QVSubtitlesParser::canDecodeFormat(qint64 format) { return format == QVSubtitlesFormatSRT; }

std::optional<QVCaptionList> QVSubtitlesParser::decodeData(const QByteArray& data, qint64 format,
                                                           std::optional<platform::Error>* error) const {
    if (!canDecodeFormat(format)) {
        if (error)
            *error = ErrorQV::qvErrorWithCode(QVErrorCodeInvalidSubtitlesFormat);
        return std::nullopt;
    }
    return parseSrtString(stringByDecodingData(data));
}

QString QVSubtitlesParser::stringByDecodingData(const QByteArray& data, bool detect) {
    if (detect) {
        if (std::optional<QString> text = QVSubtitlesCharset::decodeWithDetection(data))
            return *text;
    }
    return decodeByMark(data);
}

QVCaptionList QVSubtitlesParser::parseSrtString(const QString& source) {
    // Line ends of CR alone (old Mac files) would otherwise read as one endless line.
    QString text = source;
    if (text.contains(u'\r') && !text.contains(u'\n'))
        text.replace(u'\r', u'\n');
    QVCaptionList captions;
    Scanner scanner(text);
    while (true) {
        scanner.skipBlanksAndLineEnds();
        if (scanner.atEnd())
            break;
        scanner.upToLineEnd(); // the caption number, not used
        const std::optional<std::optional<QVCaption>> block = readBlock(scanner);
        if (!block)
            break;
        if (*block)
            captions.append(**block);
    }
    return captions;
}

double QVSubtitlesParser::parseStrTime(const QString& text) {
    if (text.isEmpty())
        return 0;
    const QStringList parts = text.split(u':');
    const qsizetype count = parts.size();
    const float seconds = readFloat(QString(parts.at(count - 1)).replace(u',', u'.'));
    const float minutes = count >= 2 ? readFloat(parts.at(count - 2)) * 60.0f : 0.0f;
    const float hours = count >= 3 ? readFloat(parts.at(count - 3)) * 3600.0f : 0.0f;
    double total = 0;
    total += double(seconds);
    total += double(minutes);
    total += double(hours);
    return total;
}

QVAttributedString QVSubtitlesParser::attributedStringWithSrtText(const QString& source) {
    const QStringView text(source);
    QVAttributedString result;
    QVariantMap attributes;
    // Text from `pending` to the scan position is plain and not appended yet: an opener
    // that starts no markup stays in it, so a run of them is appended once.
    qsizetype pending = 0;
    const auto flush = [&](qsizetype end) {
        if (end > pending)
            result.append(text.sliced(pending, end - pending).toString(), attributes);
    };
    const qsizetype size = text.size();
    for (qsizetype j = 0;; ++j) {
        while (j < size && text.at(j) != u'<' && text.at(j) != u'&')
            ++j;
        if (j >= size) {
            flush(size);
            break;
        }
        const bool tag = text.at(j) == u'<';
        const auto name = markupName(text, j, tag ? u'>' : u';');
        if (!name)
            continue;
        if (tag) {
            QVariantMap changed = attributes;
            if (!applyTag(name->first, changed))
                continue;
            flush(j);
            attributes = std::move(changed);
        } else {
            const std::optional<QString> entity = entityText(name->first);
            if (!entity)
                continue;
            flush(j);
            result.append(*entity, attributes);
        }
        pending = name->second;
        j = name->second - 1;
    }
    return result;
}
