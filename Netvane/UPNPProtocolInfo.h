/*
 * Keeps a protocolInfo text beside its colon-separated parts, split once at construction and read
 * by position afterwards.
 */
#pragma once
// A res element's protocolInfo, "protocol:network:mimeType:additionalInfo". Plain value.

#include <QString>
#include <QStringList>

class UPNPProtocolInfo {
public:
    explicit UPNPProtocolInfo(const QString& text);

    const QString& protocolInfoString() const { return m_string; }
    const QStringList& components() const { return m_components; }
    // Empty text splits into one empty part, so it is not valid.
    bool isValid() const { return m_components.size() == 4; }
    // value() gives an empty string past the end, so the named getters work on a short text too.
    QString componentAtIndex(qsizetype index) const { return m_components.value(index); }
    QString protocol() const { return componentAtIndex(0); }
    QString network() const { return componentAtIndex(1); }
    QString mimeType() const { return componentAtIndex(2); }
    QString additionalInfo() const { return componentAtIndex(3); }
    // A case-sensitive prefix test: "http-get" passes.
    bool isAccessibleUsingHTTP() const { return protocol().startsWith(QStringLiteral("http")); }
    // Equal to `mime`, or beginning with it followed by "/".
    bool matchesMimeType(const QString& mime) const;
    QString description() const { return QStringLiteral("ProtocolInfo: ") + m_string; }

private:
    QString m_string;
    QStringList m_components;
};
