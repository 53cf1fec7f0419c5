#pragma once
// One SSDP message: its start-line kind and its header table (names upper-cased, so they are
// matched without regard to case), parsed from a datagram or serialised for sending.
// A plain value; not thread-safe.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class SSDPMessage {
public:
    enum Type : qint64 { None = 0, Notify = 1, Search = 2, SearchResponse = 3 };

    SSDPMessage() = default;

    qint64 messageType() const { return m_type; }
    void setMessageType(qint64 type) { m_type = type; }
    // Upper-cased name -> value, in the order first set.
    const QList<QPair<QString, QString>>& headers() const { return m_headers; }

    // Null when absent.
    QString valueForHTTPHeaderField(const QString& name) const;
    // A null value removes the header.
    void setValueForHTTPHeaderField(const QString& value, const QString& name);

    QString host() const { return valueForHTTPHeaderField(QStringLiteral("HOST")); }
    QString cacheControl() const { return valueForHTTPHeaderField(QStringLiteral("CACHE-CONTROL")); }
    QString location() const { return valueForHTTPHeaderField(QStringLiteral("LOCATION")); }
    void setLocation(const QString& v) { setValueForHTTPHeaderField(v, QStringLiteral("LOCATION")); }
    QString notificationType() const { return valueForHTTPHeaderField(QStringLiteral("NT")); }
    void setNotificationType(const QString& v) { setValueForHTTPHeaderField(v, QStringLiteral("NT")); }
    QString notificationSubtype() const { return valueForHTTPHeaderField(QStringLiteral("NTS")); }
    void setNotificationSubtype(const QString& v) { setValueForHTTPHeaderField(v, QStringLiteral("NTS")); }
    QString server() const { return valueForHTTPHeaderField(QStringLiteral("SERVER")); }
    void setServer(const QString& v) { setValueForHTTPHeaderField(v, QStringLiteral("SERVER")); }
    QString USN() const { return valueForHTTPHeaderField(QStringLiteral("USN")); }
    void setUSN(const QString& v) { setValueForHTTPHeaderField(v, QStringLiteral("USN")); }
    QString searchTarget() const { return valueForHTTPHeaderField(QStringLiteral("ST")); }
    void setSearchTarget(const QString& v) { setValueForHTTPHeaderField(v, QStringLiteral("ST")); }

    // The leading integer of "MX" (0 when missing or not numeric; saturating).
    quint32 mx() const;
    void setMx(quint32 mx);
    // From "CACHE-CONTROL" beginning with "max-age" (any case); else 0.
    quint32 maxAge() const;
    void setMaxAge(quint32 seconds);

    // The serialised message (CR LF line ends), or nothing for type None.
    QByteArray data() const;

    // Nothing for empty data, invalid UTF-8, or an unknown start line.
    static std::optional<SSDPMessage> messageWithData(const QByteArray& data);

    static QString searchTargetWithUUID(const QString& uuid);
    static QString searchTargetWithDeviceType(const QString& type, const QString& version,
                                              const QString& domain = {});
    static QString searchTargetWithServiceType(const QString& type, const QString& version,
                                               const QString& domain = {});
    static bool stringHasCaseInsensitivePrefix(const QString& text, const QString& prefix);
    static bool stringHasCaseInsensitiveSuffix(const QString& text, const QString& suffix);

private:
    qint64 m_type = None;
    QList<QPair<QString, QString>> m_headers;
};
