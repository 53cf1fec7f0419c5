#pragma once
// The parts of a multipart form: fields kept in memory and uploads stored in temporary
// files. Immutable after creation; an upload's file is removed when its object is destroyed
// unless a handler moved it away first.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class _WSInternalWebServerMultiPart {
public:
    _WSInternalWebServerMultiPart(const QString& controlName, const QString& contentType);
    virtual ~_WSInternalWebServerMultiPart() = default;

    const QString& controlName() const { return m_controlName; }
    // As received, canonicalised.
    const QString& contentType() const { return m_contentType; }
    // The content type without its parameters.
    const QString& mimeType() const { return m_mimeType; }
    virtual QString description() const = 0;

private:
    QString m_controlName;
    QString m_contentType;
    QString m_mimeType;
};

class _WSInternalWebServerMultiPartArgument : public _WSInternalWebServerMultiPart {
public:
    _WSInternalWebServerMultiPartArgument(const QString& controlName, const QString& contentType,
                                          const QByteArray& data);

    const QByteArray& data() const { return m_data; }
    // The content as text for "text/" types (charset parameter, default UTF-8); nothing otherwise.
    const std::optional<QString>& string() const { return m_string; }
    QString description() const override;

private:
    QByteArray m_data;
    std::optional<QString> m_string;
};

class _WSInternalWebServerMultiPartFile : public _WSInternalWebServerMultiPart {
public:
    _WSInternalWebServerMultiPartFile(const QString& controlName, const QString& contentType,
                                      const QString& fileName, const QString& temporaryPath);
    ~_WSInternalWebServerMultiPartFile() override;

    const QString& fileName() const { return m_fileName; }
    const QString& temporaryPath() const { return m_temporaryPath; }
    QString description() const override;

private:
    QString m_fileName;
    QString m_temporaryPath;
};

using _WSInternalWebServerMultiPartArgumentPtr = std::shared_ptr<_WSInternalWebServerMultiPartArgument>;
using _WSInternalWebServerMultiPartFilePtr = std::shared_ptr<_WSInternalWebServerMultiPartFile>;
