/*
 * Turns SSDP datagrams into a message type and a header table, and back into bytes. Parsing
 * decodes the text, classifies the start line, then feeds each header line through
 * setValueForHTTPHeaderField, which upper-cases the name; the getters rely on that to match by
 * plain comparison. Numeric headers are read leniently: text without a leading number gives 0
 * instead of an error.
 */
#include "Netvane/ssdp/SSDPMessage.h"

#include "Netvane/UPNPLog.h"

#include <QStringDecoder>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Skips leading white space, then reads ASCII digits up to the first other character: "5abc" gives
// 5, "-3" gives 0. The limit is checked after each digit, so the 64-bit value cannot overflow;
// "4294967296" gives 4294967295.
quint32 leadingUnsigned(const QString& text) {
    quint64 value = 0;
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool any = false;
    for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128; ++i) {
        any = true;
        value = value * 10 + (text.at(i).unicode() - u'0');
        if (value > std::numeric_limits<quint32>::max())
            return std::numeric_limits<quint32>::max();
    }
    return any ? static_cast<quint32>(value) : 0;
}

// Strips white space at both ends, including the CR that remains after splitting at LF.
QString trimLineEnds(const QString& text) { return text.trimmed(); }

} // namespace

QString SSDPMessage::valueForHTTPHeaderField(const QString& name) const {
    const QString key = name.toUpper();
    for (const auto& header : m_headers)
        if (header.first == key)
            return header.second;
    return {};
}

// An existing header keeps its place and takes the new value, so when a datagram repeats a name,
// the last one counts.
void SSDPMessage::setValueForHTTPHeaderField(const QString& value, const QString& name) {
    const QString key = name.toUpper();
    for (qsizetype i = 0; i < m_headers.size(); ++i) {
        if (m_headers[i].first != key)
            continue;
        if (value.isNull())
            m_headers.removeAt(i);
        else
            m_headers[i].second = value;
        return;
    }
    if (!value.isNull())
        m_headers.append({key, value});
}

quint32 SSDPMessage::mx() const { return leadingUnsigned(valueForHTTPHeaderField(u"MX"_s)); }

void SSDPMessage::setMx(quint32 mx) { setValueForHTTPHeaderField(QString::number(mx), u"MX"_s); }

quint32 SSDPMessage::maxAge() const {
    const QString value = cacheControl();
    if (!stringHasCaseInsensitivePrefix(value, u"max-age"_s))
        return 0;
    // 7 is the length of "max-age". The loops then strip spaces and equals signs: "max-age = 1800"
    // leaves "1800", and "max-age=1800, x" still gives 1800, as reading stops at the comma.
    QString rest = value.mid(7);
    qsizetype begin = 0;
    qsizetype end = rest.size();
    while (begin < end && (rest.at(begin) == u' ' || rest.at(begin) == u'='))
        ++begin;
    while (end > begin && (rest.at(end - 1) == u' ' || rest.at(end - 1) == u'='))
        --end;
    return leadingUnsigned(rest.mid(begin, end - begin));
}

void SSDPMessage::setMaxAge(quint32 seconds) {
    setValueForHTTPHeaderField(u"max-age = %1"_s.arg(seconds), u"CACHE-CONTROL"_s);
}

QByteArray SSDPMessage::data() const {
    QString text;
    switch (m_type) {
    case Notify: text = u"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"_s; break;
    case Search:
        text = u"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"_s;
        break;
    case SearchResponse: text = u"HTTP/1.1 200 OK\r\n"_s; break;
    default: return {};
    }
    for (const auto& header : m_headers)
        text += header.first + u": "_s + header.second + u"\r\n"_s;
    // The empty line ends the header block.
    text += u"\r\n"_s;
    return text.toUtf8();
}

std::optional<SSDPMessage> SSDPMessage::messageWithData(const QByteArray& data) {
    if (data.isEmpty())
        return std::nullopt;
    // Stateless makes a UTF-8 sequence cut off at the end count as an error instead of being kept
    // for a next call. The decoding runs on conversion to QString, so hasError() is asked only
    // afterwards.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    const QStringList lines = text.split(u'\n');
    const QString first = trimLineEnds(lines.first());
    SSDPMessage message;
    // NOTIFY and the "200 OK" ending match in any case, M-SEARCH only in capitals.
    if (stringHasCaseInsensitivePrefix(first, u"NOTIFY *"_s))
        message.m_type = Notify;
    else if (first.startsWith(u"M-SEARCH *"_s))
        message.m_type = Search;
    else if (stringHasCaseInsensitiveSuffix(first, u"200 OK"_s))
        message.m_type = SearchResponse;
    if (message.m_type == None) {
        UPNPLogDebug(u"discarding unknown message type %1"_s.arg(text));
        return std::nullopt;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        // Only the first colon separates, so "USN: uuid:A::upnp:rootdevice" keeps
        // "uuid:A::upnp:rootdevice" as its value. Lines without a colon, such as the closing empty
        // one, are skipped.
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        message.setValueForHTTPHeaderField(trimLineEnds(line.mid(colon + 1)), trimLineEnds(line.left(colon)));
    }
    return message;
}

// Gives a null string unless the text already begins with "uuid:" in lower case; the prefix is not
// added here.
QString SSDPMessage::searchTargetWithUUID(const QString& uuid) {
    return uuid.startsWith(u"uuid:"_s) ? uuid : QString();
}

// An empty domain stands for the standard one: type "MediaRenderer" and version "1" give
// "urn:schemas-upnp-org:device:MediaRenderer:1".
QString SSDPMessage::searchTargetWithDeviceType(const QString& type, const QString& version, const QString& domain) {
    return u"urn:%1:device:%2:%3"_s.arg(domain.isEmpty() ? u"schemas-upnp-org"_s : domain, type, version);
}

QString SSDPMessage::searchTargetWithServiceType(const QString& type, const QString& version, const QString& domain) {
    return u"urn:%1:service:%2:%3"_s.arg(domain.isEmpty() ? u"schemas-upnp-org"_s : domain, type, version);
}

bool SSDPMessage::stringHasCaseInsensitivePrefix(const QString& text, const QString& prefix) {
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

bool SSDPMessage::stringHasCaseInsensitiveSuffix(const QString& text, const QString& suffix) {
    return text.endsWith(suffix, Qt::CaseInsensitive);
}
