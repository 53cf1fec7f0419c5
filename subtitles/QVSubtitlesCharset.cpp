#include "subtitles/QVSubtitlesCharset.h"

#include <uchardet/uchardet.h>

#include <iconv.h>

#include <array>
#include <cerrno>

namespace QVSubtitlesCharset {
namespace {

// The detector reads no further than this: enough to name any text's charset.
constexpr qsizetype DetectionLimit = 4 * 1024 * 1024;

// Code points of Windows-1252 bytes 0x80 to 0x9F (0 where the byte is undefined).
constexpr std::array<char16_t, 32> Windows1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char windows1252Byte(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return char(unit);
    for (size_t i = 0; i < Windows1252High.size(); ++i) {
        if (Windows1252High[i] == unit && unit != 0)
            return char(0x80 + i);
    }
    return '?';
}

// How much of the head the NUL pattern is read from.
constexpr qsizetype Utf16SampleLimit = 4096;

// UTF-16 without a mark, by the NUL bytes that Latin text (and the numbers and times of
// every subtitles file) leaves in the high half of its units: many NULs on one side of
// the pairs, almost none on the other. UTF-8 and single-byte text hold no NUL at all.
std::optional<QByteArray> utf16ByNulPattern(const QByteArray& data) {
    const qsizetype length = qMin(data.size(), Utf16SampleLimit) & ~qsizetype(1);
    if (length < 8)
        return std::nullopt;
    qsizetype evenNuls = 0;
    qsizetype oddNuls = 0;
    for (qsizetype i = 0; i < length; i += 2) {
        evenNuls += data.at(i) == 0;
        oddNuls += data.at(i + 1) == 0;
    }
    const qsizetype units = length / 2;
    const auto onOneSide = [units](qsizetype many, qsizetype few) { return many * 4 >= units && few * 20 < many; };
    if (onOneSide(oddNuls, evenNuls))
        return QByteArray("UTF-16LE");
    if (onOneSide(evenNuls, oddNuls))
        return QByteArray("UTF-16BE");
    return std::nullopt;
}

// Text that is UTF-8 but for a few stray bytes (a Latin-1 character pasted into it, a
// cut sequence): more valid multibyte sequences than invalid bytes, and fewer than one
// invalid byte in 1,000. It decodes as UTF-8 with U+FFFD for the stray bytes, where a
// single-byte charset would garble every other character.
bool isMostlyUtf8(const QByteArray& data) {
    qsizetype invalid = 0;
    qsizetype sequences = 0;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    for (qsizetype i = 0; i < size;) {
        const uchar lead = bytes[i];
        const int trail = lead < 0x80 ? 0 : lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                                                                                : lead >= 0xF0 && lead <= 0xF4 ? 3 : -1;
        bool valid = trail >= 0 && i + trail < size;
        for (int k = 1; valid && k <= trail; ++k)
            valid = (bytes[i + k] & 0xC0) == 0x80;
        if (!valid) {
            ++invalid;
            ++i;
            continue;
        }
        sequences += trail > 0;
        i += trail + 1;
    }
    return invalid > 0 && sequences > invalid && invalid * 1000 < size;
}

} // namespace

std::optional<QByteArray> detectCharset(const QByteArray& data) {
    if (data.isEmpty())
        return std::nullopt;
    uchardet_t detector = uchardet_new();
    if (!detector)
        return std::nullopt;
    const qsizetype length = qMin(data.size(), DetectionLimit);
    uchardet_handle_data(detector, data.constData(), size_t(length));
    uchardet_data_end(detector);
    QByteArray name(uchardet_get_charset(detector));
    uchardet_delete(detector);
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> decode(const QByteArray& data, const QByteArray& charset) {
    // Pure ASCII is valid UTF-8, and iconv's ASCII would refuse a stray high byte that
    // the detector overlooked in the part it read.
    const QByteArray from = charset.compare("ASCII", Qt::CaseInsensitive) == 0 ? QByteArray("UTF-8") : charset;
    iconv_t converter = iconv_open("UTF-16LE", from.constData());
    if (converter == iconv_t(-1))
        return std::nullopt;
    QByteArray output;
    output.resize(data.size() * 2 + 16);
    char* in = const_cast<char*>(data.constData());
    size_t inLeft = size_t(data.size());
    char* out = output.data();
    size_t outLeft = size_t(output.size());
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(converter, &in, &inLeft, &out, &outLeft) != size_t(-1))
            continue;
        if (errno != E2BIG) {
            ok = false; // an invalid or cut sequence: the bytes are not in this charset
            break;
        }
        const qsizetype used = out - output.data();
        output.resize(output.size() * 2);
        out = output.data() + used;
        outLeft = size_t(output.size() - used);
    }
    iconv_close(converter);
    if (!ok)
        return std::nullopt;
    const qsizetype used = out - output.data();
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(output.constData()), used / 2);
    // A mark that iconv kept at the head is not part of the text.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// Valid UTF-8, or UTF-8 with a few stray bytes as U+FFFD; nothing otherwise.
static std::optional<QString> decodeUtf8(const QByteArray& data) {
    if (std::optional<QString> text = decode(data, "UTF-8"))
        return text;
    if (!isMostlyUtf8(data))
        return std::nullopt;
    QString text = QString::fromUtf8(data);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

std::optional<QString> decodeWithDetection(const QByteArray& data) {
    // Marks and valid UTF-8 name their encoding beyond doubt; the statistical detector
    // would take a short UTF-8 text for a single-byte charset.
    if (data.startsWith("\xEF\xBB\xBF"))
        return decodeUtf8(data);
    if (data.startsWith("\xFF\xFE"))
        return decode(data, "UTF-16LE");
    if (data.startsWith("\xFE\xFF"))
        return decode(data, "UTF-16BE");
    if (const std::optional<QByteArray> utf16 = utf16ByNulPattern(data)) {
        if (std::optional<QString> text = decode(data, *utf16))
            return text;
    }
    if (std::optional<QString> text = decodeUtf8(data); text && !text->isEmpty())
        return text;
    const std::optional<QByteArray> charset = detectCharset(data);
    if (!charset)
        return std::nullopt;
    return decode(data, *charset);
}

QByteArray encodeWindows1252(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // A character beyond U+FFFF is one "?", not two.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        bytes.append(windows1252Byte(unit));
    }
    return bytes;
}

} // namespace QVSubtitlesCharset
