/*
 * Holds the stateless helpers that the request and response code builds on: charset decoding,
 * header values, dates, MIME types, URL escaping, network addresses, digests and HTML escaping.
 * Parsers report malformed input as an absent value, and the layers above pick a fallback, as when
 * an unknown charset becomes the default encoding. The lasting state is the pair of MIME tables,
 * one per thread and one shared under a lock.
 */
#include "webserver/_WSInternalWebServerFunctions.h"

#include "webserver/_WSInternalWebServerLog.h"

#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QStringDecoder>

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <iconv.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// Indexed by QDate::dayOfWeek() minus one, where Monday is 1. HTTP dates use these English names
// whatever the locale.
const std::array<const char*, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads exactly `count` decimal digits at `pos` of `text`.
std::optional<int> readDigits(const QString& text, qsizetype pos, int count) {
    if (pos + count > text.size())
        return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text.at(pos + i);
        // Compares with the ASCII digits because QChar::isDigit would also accept digits of other
        // scripts. Signs and spaces fail here too.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

std::optional<QDateTime> makeUTCDate(int year, int month, int day, int hour, int minute, int second) {
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Rejects fields that are well formed but impossible, such as 30 February, hour 24 or second
    // 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

bool isWhitespace(QChar c) {
    return c.isSpace();
}

qsizetype skipWhitespace(const QString& text, qsizetype pos) {
    while (pos < text.size() && isWhitespace(text.at(pos)))
        ++pos;
    return pos;
}

bool isKeptByEscaper(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating zero of the list, so without the second test a zero byte
    // would count as kept. Bytes above 127 and separators such as "/", "&", "=", "+" and the space
    // are absent and get escaped.
    return std::strchr("-_.!~*'();$,", c) != nullptr && c != '\0';
}

std::optional<QString> decodeUTF8Strictly(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The interface of the default IPv4 route with the lowest metric, from the kernel's table.
QString defaultRouteInterface() {
    QFile routes(u"/proc/net/route"_s);
    if (!routes.open(QIODevice::ReadOnly))
        return {};
    QString best;
    qlonglong bestMetric = -1;
    routes.readLine(); // the column titles
    while (!routes.atEnd()) {
        // simplified() folds tabs and padding into single spaces, so that the split yields no
        // empty columns.
        const QList<QByteArray> columns = routes.readLine().simplified().split(' ');
        if (columns.size() < 8)
            continue;
        bool ok = false;
        const uint flags = columns.at(3).toUInt(&ok, 16);
        const qlonglong metric = columns.at(6).toLongLong();
        // A destination and mask of all zeros match every address, which makes the row a default
        // route. With two such rows of metrics 600 and 100, the second wins; on a tie the earlier
        // row stays, since the comparison is strict. The initial -1 means that none has been found
        // yet.
        if (ok && columns.at(1) == "00000000" && columns.at(7) == "00000000" && (flags & 0x1) &&
            (bestMetric < 0 || metric < bestMetric)) {
            best = QString::fromLatin1(columns.at(0));
            bestMetric = metric;
        }
    }
    return best;
}

} // namespace

// --- Charsets

std::optional<_WSInternalWebServerStringEncoding>
_WSInternalWebServerStringEncoding::fromCharset(const QString& charset) {
    const QByteArray name = charset.trimmed().toLatin1();
    if (name.isEmpty())
        return std::nullopt;
    // Qt's own converters come first, and decode() asks in the same order, so a name accepted here
    // is handled by the same converter there.
    if (QStringConverter::encodingForName(name.constData()))
        return _WSInternalWebServerStringEncoding(name);
    // Opened merely to learn whether iconv knows the name. The handle is closed at once, and
    // decode() opens its own for each call.
    iconv_t probe = iconv_open("UTF-8", name.constData());
    if (probe == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    iconv_close(probe);
    return _WSInternalWebServerStringEncoding(name);
}

std::optional<QString> _WSInternalWebServerStringEncoding::decode(const QByteArray& bytes) const {
    if (const auto builtIn = QStringConverter::encodingForName(m_name.constData())) {
        QStringDecoder decoder(*builtIn, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    iconv_t converter = iconv_open("UTF-8", m_name.constData());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // iconv wants a pointer to non-const input, so it gets a copy of its own.
    QByteArray input = bytes;
    QByteArray output;
    char* in = input.data();
    size_t inLeft = static_cast<size_t>(input.size());
    std::array<char, 4096> buffer;
    bool failed = false;
    // Each round converts as much as fits in the buffer, while iconv advances the input pointer
    // and the remaining count. E2BIG means just that the buffer is full, and the next round goes
    // on from there. Other errors, such as an invalid or cut-off sequence, end the loop and
    // discard the partial result.
    while (inLeft > 0 && !failed) {
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        output.append(buffer.data(), static_cast<qsizetype>(buffer.size() - outLeft));
        failed = result == static_cast<size_t>(-1) && errno != E2BIG;
    }
    iconv_close(converter);
    if (failed)
        return std::nullopt;
    return decodeUTF8Strictly(output);
}

_WSInternalWebServerStringEncoding
_WSInternalWebServerEncodingForCharset(const std::optional<QString>& charset) {
    // No charset and an unknown charset give the same default encoding, so callers need not tell
    // them apart.
    if (!charset)
        return {};
    return _WSInternalWebServerStringEncoding::fromCharset(*charset).value_or(
        _WSInternalWebServerStringEncoding());
}

// --- Header values

std::optional<QString> _WSInternalWebServerCanonicalHeaderValue(const std::optional<QString>& value) {
    if (!value)
        return std::nullopt;
    const qsizetype semicolon = value->indexOf(u';');
    if (semicolon < 0)
        return value->toLower();
    // Only the part before the semicolon ignores case; parameters such as a multipart boundary
    // must keep theirs. "Text/HTML; Boundary=AbC" becomes "text/html; Boundary=AbC".
    return value->left(semicolon).toLower() + value->mid(semicolon);
}

QString _WSInternalWebServerHeaderValueWithoutParameters(const QString& value) {
    const qsizetype semicolon = value.indexOf(u';');
    // Spaces before the semicolon stay in the result.
    return semicolon < 0 ? value : value.left(semicolon);
}

std::optional<QString> _WSInternalWebServerHeaderParameterValue(const QString& value, const QString& name) {
    const QString key = name + u'=';
    qsizetype pos = skipWhitespace(value, 0);
    const qsizetype found = value.indexOf(key, pos, Qt::CaseInsensitive);
    // A match at the very start is refused, because parameters follow a main value. In
    // "text/plain; charset=utf-8" the key "charset=" is found later, and the result is "utf-8".
    if (found < 0 || found == pos)
        return std::nullopt;
    pos = skipWhitespace(value, found + key.size());
    qsizetype end = pos;
    // A quoted value may contain spaces and runs to the next quote, or to the end of the text when
    // that quote is missing. Whitespace after the opening quote is skipped, and backslashes have
    // no special meaning.
    if (pos < value.size() && value.at(pos) == u'"') {
        pos = skipWhitespace(value, pos + 1);
        end = value.indexOf(u'"', pos);
        if (end < 0)
            end = value.size();
    } else {
        while (end < value.size() && !isWhitespace(value.at(end)))
            ++end;
    }
    // An empty value, quoted or not, counts as absent.
    if (end <= pos)
        return std::nullopt;
    return value.mid(pos, end - pos);
}

// --- Dates

void _WSInternalWebServerPrepareDateFormatters() {
    // The formats are written and read by hand with English names and UTC fields, so there is
    // no locale or time-zone state to set up.
}

QString _WSInternalWebServerHTTPDateString(const QDateTime& date) {
    if (!date.isValid())
        return {}; // no day of the week nor month to name
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    // Such years do not fit the four places of the fixed layout below, so they take the slower
    // general print.
    if (day.year() < 0 || day.year() > 9999)
        return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[day.dayOfWeek() - 1],
                                 day.day(), kMonths[day.month() - 1], day.year(), time.hour(), time.minute(),
                                 time.second());
    // Written by hand: every answer carries one or two of these, and a formatted print of them
    // cost as much as the rest of the head.
    char text[29];
    // Needs a value from 0 to 99, and writes 7 as "07".
    const auto put2 = [&text](int at, int value) {
        text[at] = static_cast<char>('0' + value / 10);
        text[at + 1] = static_cast<char>('0' + value % 10);
    };
    std::memcpy(text, kWeekdays[day.dayOfWeek() - 1], 3);
    text[3] = ',';
    text[4] = ' ';
    put2(5, day.day());
    text[7] = ' ';
    std::memcpy(text + 8, kMonths[day.month() - 1], 3);
    text[11] = ' ';
    // The year is written as two pairs: 2024 gives 20 and 24.
    put2(12, day.year() / 100);
    put2(14, day.year() % 100);
    text[16] = ' ';
    put2(17, time.hour());
    text[19] = ':';
    put2(20, time.minute());
    text[22] = ':';
    put2(23, time.second());
    std::memcpy(text + 25, " GMT", 4);
    // The 29 characters fill the array without a terminating zero, so the length must be given.
    return QString::fromLatin1(text, sizeof(text));
}

std::optional<QDateTime> _WSInternalWebServerDateFromHTTPDate(const QString& string) {
    // EEE, dd MMM yyyy HH:mm:ss GMT
    if (string.size() != 29 || string.mid(3, 2) != u", " || string.at(7) != u' ' || string.at(11) != u' ' ||
        string.at(16) != u' ' || string.at(19) != u':' || string.at(22) != u':' || string.mid(25) != u" GMT")
        return std::nullopt;
    const QString weekday = string.left(3);
    // The weekday has to be one of the known names in this exact case, but is not compared with
    // the date.
    if (std::none_of(kWeekdays.begin(), kWeekdays.end(),
                     [&](const char* name) { return weekday == QLatin1StringView(name); }))
        return std::nullopt;
    const QString monthName = string.mid(8, 3);
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (monthName == QLatin1StringView(kMonths[static_cast<size_t>(i)]))
            month = i + 1;
    }
    const auto day = readDigits(string, 5, 2), year = readDigits(string, 12, 4),
               hour = readDigits(string, 17, 2), minute = readDigits(string, 20, 2),
               second = readDigits(string, 23, 2);
    // Month is a plain number in which 0 means that no name matched. The others are optionals, so
    // the test asks whether they were read, and midnight's 00 passes.
    if (!month || !day || !year || !hour || !minute || !second)
        return std::nullopt;
    return makeUTCDate(*year, month, *day, *hour, *minute, *second);
}

QString _WSInternalWebServerISODateString(const QDateTime& date) {
    // Conversion to UTC comes first because the "+00:00" at the end is fixed text. Fractions of a
    // second are dropped.
    const QDateTime utc = date.toUTC();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d+00:00", utc.date().year(), utc.date().month(),
                             utc.date().day(), utc.time().hour(), utc.time().minute(), utc.time().second());
}

std::optional<QDateTime> _WSInternalWebServerDateFromISODate(const QString& string) {
    // yyyy-MM-ddTHH:mm:ss+00:00
    if (string.size() != 25 || string.at(4) != u'-' || string.at(7) != u'-' || string.at(10) != u'T' ||
        string.at(13) != u':' || string.at(16) != u':' || string.mid(19) != u"+00:00")
        return std::nullopt;
    const auto year = readDigits(string, 0, 4), month = readDigits(string, 5, 2),
               day = readDigits(string, 8, 2), hour = readDigits(string, 11, 2),
               minute = readDigits(string, 14, 2), second = readDigits(string, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    return makeUTCDate(*year, *month, *day, *hour, *minute, *second);
}

// --- Types and summaries

std::optional<QString> _WSInternalWebServerDecodeText(const QByteArray& data, const QString& contentType) {
    const auto charset = _WSInternalWebServerHeaderParameterValue(contentType, u"charset"_s);
    // Bytes that do not fit the charset give nothing; there is no second attempt with another
    // encoding.
    return _WSInternalWebServerEncodingForCharset(charset).decode(data);
}

bool _WSInternalWebServerIsTextualType(const QString& contentType) {
    // Tests prefixes so that parameters may follow, and is case-sensitive, so the type must
    // already be in lower case.
    return contentType.startsWith(u"text/") || contentType.startsWith(u"application/json") ||
           contentType.startsWith(u"application/xml");
}

QString _WSInternalWebServerDataSummary(const QByteArray& data, const QString& contentType) {
    if (_WSInternalWebServerIsTextualType(contentType)) {
        if (auto text = _WSInternalWebServerDecodeText(data, contentType))
            return *text;
    }
    // Also reached when a textual body fails to decode, so the summary falls back to the size
    // instead of showing damaged text.
    return QString::asprintf("<%lu bytes>", static_cast<unsigned long>(data.size()));
}

QString _WSInternalWebServerMimeTypeForExtension(const QString& extension) {
    static const QString fallback = u"application/octet-stream"_s;
    const QString lower = extension.toLower();
    if (lower.isEmpty())
        return fallback;
    if (lower == u"css")
        return u"text/css"_s;
    // The database's glob matching is slow next to serving a small file: remember answers.
    // Each worker keeps the few it has seen, so that concurrent requests do not queue for the
    // shared table's lock.
    constexpr qsizetype kTableLimit = 1024; // extensions come from request paths: keep tables small
    // Lookup goes from this thread's table, which needs no lock, to the shared one and last to the
    // database.
    thread_local QHash<QString, QString> seen;
    if (const auto it = seen.constFind(lower); it != seen.constEnd())
        return *it;
    const auto remember = [&lower](const QString& name) {
        // A full table stops growing and keeps its entries. Further extensions are still answered,
        // just not stored.
        if (seen.size() < kTableLimit)
            seen.insert(lower, name);
        return name;
    };
    static std::mutex mutex;
    static QHash<QString, QString> known;
    {
        // The lock ends with this block, so the slow database search runs outside it. Two threads
        // may then look up the same new extension at once, which costs time but stores the same
        // answer.
        std::lock_guard lock(mutex);
        if (const auto it = known.constFind(lower); it != known.constEnd())
            return remember(*it);
    }
    static const QMimeDatabase database;
    // MatchExtension judges by the name alone, so no such file has to exist.
    const QMimeType type = database.mimeTypeForFile(u"file."_s + lower, QMimeDatabase::MatchExtension);
    const QString name = !type.isValid() || type.isDefault() ? fallback : type.name();
    std::lock_guard lock(mutex);
    if (known.size() < kTableLimit)
        known.insert(lower, name);
    return remember(name);
}

// --- URLs and forms

int _WSInternalWebServerHexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString _WSInternalWebServerPercentEscapedString(const QString& string) {
    // Escaping works on UTF-8 bytes, so "é" becomes "%C3%A9".
    return _WSInternalWebServerPercentEscapedBytes(string.toUtf8());
}

QString _WSInternalWebServerPercentEscapedBytes(const QByteArray& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    QString escaped;
    for (const char c : bytes) {
        if (isKeptByEscaper(c)) {
            escaped.append(QLatin1Char(c));
        } else {
            // char may be signed, and a negative value would give an index outside the digit
            // table.
            const auto byte = static_cast<unsigned char>(c);
            escaped.append(u'%').append(QLatin1Char(hex[byte >> 4])).append(QLatin1Char(hex[byte & 0xF]));
        }
    }
    return escaped;
}

std::optional<QByteArray> _WSInternalWebServerPercentUnescapedBytes(const QString& string) {
    const QByteArray input = string.toUtf8();
    QByteArray bytes;
    bytes.reserve(input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (input.at(i) != '%') {
            bytes.append(input.at(i));
            continue;
        }
        // Both digits must be present: "%41" passes, while "%4" at the end makes the whole string
        // invalid.
        if (i + 2 >= input.size())
            return std::nullopt;
        const int high = _WSInternalWebServerHexDigitValue(input.at(i + 1)),
                  low = _WSInternalWebServerHexDigitValue(input.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop itself steps over the last place of the escape.
        i += 2;
    }
    return bytes;
}

std::optional<QString> _WSInternalWebServerPercentUnescapedString(const QString& string) {
    const std::optional<QByteArray> bytes = _WSInternalWebServerPercentUnescapedBytes(string);
    // Fails for a broken escape and also for escapes that are sound but do not form UTF-8, such as
    // "%FF".
    return bytes ? decodeUTF8Strictly(*bytes) : std::nullopt;
}

_WSInternalWebServerFormFields _WSInternalWebServerFormFieldsFromString(const QString& string) {
    _WSInternalWebServerFormFields fields;
    qsizetype pos = 0;
    // Each round reads one name up to "=" and one value up to "&". "a=1&b=x+y" gives a = "1", then
    // b = "x y", and ends when the position reaches the end of the string.
    while (true) {
        qsizetype equals = string.indexOf(u'=', pos);
        if (equals < 0)
            equals = string.size();
        if (equals == pos || equals == string.size())
            break; // no name, or a name without "=": dropped
        QString name = string.mid(pos, equals - pos);
        pos = equals + 1;
        qsizetype ampersand = string.indexOf(u'&', pos);
        if (ampersand < 0)
            ampersand = string.size();
        QString value = string.mid(pos, ampersand - pos);
        pos = ampersand;
        // Done before unescaping, so that an escaped plus, "%2B", remains a plus instead of
        // becoming a space.
        name.replace(u'+', u' ');
        value.replace(u'+', u' ');
        const auto unescapedName = _WSInternalWebServerPercentUnescapedString(name);
        const auto unescapedValue = _WSInternalWebServerPercentUnescapedString(value);
        if (unescapedName && unescapedValue) {
            fields.insert(*unescapedName, *unescapedValue);
        } else {
            // A bad pair is logged and left out, and parsing continues with the next one.
            WS_LOG_WARNING(
                u"Failed parsing URL encoded form for key \"%1\" and value \"%2\""_s.arg(name, value));
        }
        if (pos >= string.size())
            break;
        ++pos; // the "&"
    }
    return fields;
}

// --- Addresses

std::optional<QString> _WSInternalWebServerAddressString(const QByteArray& address, bool includeService) {
    if (address.isEmpty())
        return std::nullopt;
    char host[1025];
    char service[32];
    const auto* socketAddress = reinterpret_cast<const sockaddr*>(address.constData());
    if (getnameinfo(socketAddress, static_cast<socklen_t>(address.size()), host, sizeof(host), service,
                    sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV | NI_NOFQDN) != 0)
        return std::nullopt;
    if (includeService)
        return u"%1:%2"_s.arg(QString::fromUtf8(host), QString::fromUtf8(service));
    return QString::fromUtf8(host);
}

std::optional<QString> _WSInternalWebServerPrimaryAddress(bool useIPv6) {
    QString interfaceName = defaultRouteInterface();
    // Without a default route the loopback interface is used, so a machine that is offline can
    // still get an address.
    if (interfaceName.isEmpty())
        interfaceName = u"lo"_s;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<QString> result;
    const int family = useIPv6 ? AF_INET6 : AF_INET;
    for (ifaddrs* item = list; item; item = item->ifa_next) {
        // An interface may be listed without an address, so the pointer is tested before its
        // family is read. The interface comes from the IPv4 route table even when an IPv6 address
        // is wanted.
        if (!item->ifa_addr || item->ifa_addr->sa_family != family || !(item->ifa_flags & IFF_UP) ||
            interfaceName != QString::fromUtf8(item->ifa_name))
            continue;
        // The list gives no address length, so it follows from the family.
        const auto length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        result = _WSInternalWebServerAddressString(
            QByteArray(reinterpret_cast<const char*>(item->ifa_addr), static_cast<qsizetype>(length)), false);
        // Takes the first match, and leaves the loop without returning so that the list is freed
        // below.
        break;
    }
    freeifaddrs(list);
    return result;
}

// --- Digests and HTML

QString _WSInternalWebServerMD5HexDigest(const QString& string) {
    const QByteArray bytes = string.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The buffer has room for the largest digest of the library; the call reports the 16 bytes
    // that MD5 fills, which become 32 lower-case hex digits.
    EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_md5(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

QString _WSInternalWebServerEscapeHTML(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the source, so the ampersands of inserted entities are not escaped again, as
    // could happen with successive replacements. Both kinds of quote are covered, so the result
    // also fits inside a quoted attribute.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            escaped += u"&amp;";
            break;
        case u'<':
            escaped += u"&lt;";
            break;
        case u'>':
            escaped += u"&gt;";
            break;
        case u'"':
            escaped += u"&quot;";
            break;
        case u'\'':
            escaped += u"&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}
