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

std::optional<QString> decodeWithDetection(const QByteArray& data) {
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
