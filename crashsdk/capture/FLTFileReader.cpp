/*
 * Turns the bytes of a record file into QVariants, line by line. FLTFileReadSections takes the
 * head of the file from FLTFileReadHead and hands it to FLTFileParseSections, which gives each
 * line a Parser of its own, so a line that fails leaves the next ones readable. The Parser is a
 * recursive descent over one shared position: each step that succeeds leaves the position just
 * after what it consumed, and a failure passes up as an empty optional until document() returns
 * it.
 */
#include "crashsdk/capture/FLTFileReader.h"

#include "crashsdk/capture/FLTSDKLog.h"

#include <QFile>

namespace {

// Bounds the recursion of parseValue, so that a line of many opening brackets fails instead of
// exhausting the stack. The outermost value has depth 0, so 257 nested arrays still parse and 258
// do not.
constexpr int maxDepth = 256;

class Parser {
public:
    explicit Parser(QByteArrayView text) : text_(text) {}

    std::optional<QVariant> document() {
        std::optional<QVariant> value = parseValue(0);
        skipSpace();
        // Anything but space after the value fails the text: "{} x" gives nothing, although {}
        // parsed.
        if (!value || pos_ != text_.size())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace() {
        while (pos_ < text_.size() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n'))
            ++pos_;
    }
    // The end reads as a zero byte, which no caller accepts as a token, so truncated text fails
    // like a wrong byte, without a check of its own.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    QByteArrayView slice(qsizetype from, qsizetype length) const {
        from = qMin(from, text_.size());
        return text_.sliced(from, qMin(length, text_.size() - from));
    }
    bool literal(const char* word, qsizetype length) {
        if (slice(pos_, length) != QByteArrayView(word, length))
            return false;
        pos_ += length;
        return true;
    }

    std::optional<QVariant> parseValue(int depth) {
        skipSpace();
        if (depth > maxDepth)
            return std::nullopt;
        switch (peek()) {
        case '{': return parseObject(depth);
        case '[': return parseArray(depth);
        case '"': {
            std::optional<QString> text = parseString();
            return text ? std::optional<QVariant>(*text) : std::nullopt;
        }
        case 't': return literal("true", 4) ? std::optional<QVariant>(true) : std::nullopt;
        case 'f': return literal("false", 5) ? std::optional<QVariant>(false) : std::nullopt;
        case 'n': return literal("null", 4) ? std::optional<QVariant>(QVariant::fromValue(nullptr)) : std::nullopt;
        // Stray bytes, a ']' after a trailing comma and the end of the text land here too, and
        // fail for want of a digit.
        default: return parseNumber();
        }
    }

    std::optional<QVariant> parseObject(int depth) {
        ++pos_;
        QVariantMap map;
        skipSpace();
        if (peek() == '}') {
            ++pos_;
            return map;
        }
        for (;;) {
            skipSpace();
            std::optional<QString> key = peek() == '"' ? parseString() : std::nullopt;
            skipSpace();
            if (!key || peek() != ':')
                return std::nullopt;
            ++pos_;
            std::optional<QVariant> value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            // A repeated key replaces the earlier value: {"a":1,"a":2} gives a = 2. The map sorts
            // by key, so the order of the text is lost.
            map.insert(*key, *value);
            skipSpace();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() != '}')
                return std::nullopt;
            ++pos_;
            return map;
        }
    }

    std::optional<QVariant> parseArray(int depth) {
        ++pos_;
        QVariantList list;
        skipSpace();
        if (peek() == ']') {
            ++pos_;
            return list;
        }
        for (;;) {
            std::optional<QVariant> value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
            skipSpace();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() != ']')
                return std::nullopt;
            ++pos_;
            return list;
        }
    }

    std::optional<uint32_t> hex4() {
        if (pos_ + 4 > text_.size())
            return std::nullopt;
        bool ok = false;
        const uint32_t value = slice(pos_, 4).toByteArray().toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        pos_ += 4;
        return value;
    }

    // Gathers UTF-8 bytes and decodes them together at the closing quote, so a character of
    // several bytes is not split. Text that ends before that quote, as in a torn line, gives
    // nothing.
    std::optional<QString> parseString() {
        ++pos_;
        QByteArray bytes;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"')
                return QString::fromUtf8(bytes);
            // The cast matters where char is signed: byte 0xC3 would otherwise be negative and
            // count as a control byte.
            if (uint8_t(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                bytes.append(c);
                continue;
            }
            const char e = peek();
            ++pos_;
            switch (e) {
            case '"': case '\\': case '/': bytes.append(e); break;
            case 'b': bytes.append('\b'); break;
            case 'f': bytes.append('\f'); break;
            case 'n': bytes.append('\n'); break;
            case 'r': bytes.append('\r'); break;
            case 't': bytes.append('\t'); break;
            case 'u': {
                std::optional<uint32_t> unit = hex4();
                if (!unit)
                    return std::nullopt;
                char32_t code = *unit;
                if (code >= 0xd800 && code < 0xdc00 && literal("\\u", 2)) {
                    std::optional<uint32_t> low = hex4();
                    if (!low || *low < 0xdc00 || *low > 0xdfff)
                        return std::nullopt;
                    code = 0x10000 + ((code - 0xd800) << 10) + (*low - 0xdc00);
                }
                bytes.append(QString::fromUcs4(&code, 1).toUtf8());
                break;
            }
            default: return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<QVariant> parseNumber() {
        const qsizetype start = pos_;
        const bool negative = peek() == '-';
        if (negative)
            ++pos_;
        const qsizetype digits = pos_;
        while (peek() >= '0' && peek() <= '9')
            ++pos_;
        // At least one digit, and no zero before another digit: 0 and 0.5 pass, 01 and a lone
        // minus fail.
        if (pos_ == digits || (text_[digits] == '0' && pos_ - digits > 1))
            return std::nullopt;
        bool isInteger = true;
        if (peek() == '.' || peek() == 'e' || peek() == 'E') {
            isInteger = false;
            while (pos_ < text_.size() && QByteArrayView("0123456789.eE+-").contains(peek()))
                ++pos_;
        }
        const QByteArray number = slice(start, pos_ - start).toByteArray();
        bool ok = false;
        if (isInteger && !negative) {
            const qulonglong value = number.toULongLong(&ok);
            if (ok)
                return QVariant(value);
        } else if (isInteger) {
            const qlonglong value = number.toLongLong(&ok);
            if (ok)
                return QVariant(value);
        }
        // Reached by fractions and exponents, and by integers that overflow 64 bits:
        // 18446744073709551615 stays exact, 18446744073709551616 becomes a double.
        const double value = number.toDouble(&ok);
        return ok ? std::optional<QVariant>(value) : std::nullopt;
    }

    QByteArrayView text_;
    qsizetype pos_ = 0;
};

} // namespace

std::optional<QVariant> FLTRecordJsonParse(QByteArrayView text) {
    return Parser(text).document();
}

QVariantList FLTFileParseSections(const QByteArray& bytes, const FLTFileReadTransform& transform) {
    QVariantList sections;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        std::optional<QVariant> value = FLTRecordJsonParse(QByteArrayView(bytes).sliced(start, end - start));
        // Moved on before the skip below, or a bad line would be parsed again without end. A last
        // line without a newline ends at size(), so start passes it and the loop stops.
        start = end + 1;
        if (!value)
            continue;
        QVariant result = transform ? transform(*value) : *value;
        if (result.isValid())
            sections.append(result);
    }
    return sections;
}

bool FLTFileHasSection(const QByteArray& bytes) {
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        if (FLTRecordJsonParse(QByteArrayView(bytes).sliced(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

std::optional<QByteArray> FLTFileReadHead(const QString& path, qint64 limit, bool* cut) {
    if (cut)
        *cut = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    QByteArray bytes = file.read(qMin(size, limit));
    // read() returns an empty array for a failure as for an empty file; the error state tells them
    // apart.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    if (size > limit) {
        // With no newline in the head, lastIndexOf gives -1 and nothing is kept. With a limit of
        // 10 and the last newline at index 6, 7 bytes stay.
        bytes.truncate(bytes.lastIndexOf('\n') + 1);
        if (cut)
            *cut = true;
    }
    return bytes;
}

std::optional<QVariantList> FLTFileReadSections(const QString& path, bool removeIfUnreadable, const FLTFileReadTransform& transform) {
    if (path.isEmpty()) {
        FLTSDKLog("%s: Error: input path is invalid\n", __func__);
        return std::nullopt;
    }
    bool cut = false;
    const std::optional<QByteArray> bytes = FLTFileReadHead(path, FLTFileReadLimit, &cut);
    if (!bytes) {
        FLTSDKLog("%s: Unable to read file %s\n", __func__, path.toUtf8().constData());
        // Unlinked only when it could not be read: a file whose lines all fail to parse gives an
        // empty list and stays.
        if (removeIfUnreadable)
            QFile::remove(path);
        return std::nullopt;
    }
    if (cut)
        FLTSDKLog("%s: file %s is over %u MiB: read up to its last whole line before that\n", __func__,
                  path.toUtf8().constData(), unsigned(FLTFileReadLimit / (1024 * 1024)));
    return FLTFileParseSections(*bytes, transform);
}
