#pragma once
// A request whose body is a "multipart/form-data" form, parsed while it arrives into
// in-memory arguments and uploaded files. Same threading as the base request.

#include "webserver/_WSInternalWebServerMIMEStreamParser.h"
#include "webserver/_WSInternalWebServerRequest.h"

class _WSInternalWebServerMultiPartFormRequest : public _WSInternalWebServerRequest {
public:
    static QString mimeType();
    static std::shared_ptr<_WSInternalWebServerMultiPartFormRequest>
    create(const QString& method, const QUrl& url, const _WSInternalWebServerHeaderFields& headers,
           const QString& path, const _WSInternalWebServerFormFields& query);
    ~_WSInternalWebServerMultiPartFormRequest() override;

    // In the order the parts appeared, nested parts included.
    const QList<_WSInternalWebServerMultiPartArgumentPtr>& arguments() const { return m_arguments; }
    const QList<_WSInternalWebServerMultiPartFilePtr>& files() const { return m_files; }
    _WSInternalWebServerMultiPartArgumentPtr firstArgumentForControlName(const QString& name) const;
    _WSInternalWebServerMultiPartFilePtr firstFileForControlName(const QString& name) const;

    bool open(std::optional<platform::Error>* error) override;
    bool writeData(const QByteArray& data, std::optional<platform::Error>* error) override;
    bool close(std::optional<platform::Error>* error) override;
    // Files are streamed to disk, so the body as a whole is not refused by its length; the
    // fields held in memory are kept within maximumBodySize() as they arrive.
    QString description() const override;

protected:
    friend class _WSInternalWebServerRequest;
    _WSInternalWebServerMultiPartFormRequest() = default;

private:
    std::unique_ptr<_WSInternalWebServerMIMEStreamParser> m_parser;
    _WSInternalWebServerMIMEStreamParser::Budget m_budget;
    QList<_WSInternalWebServerMultiPartArgumentPtr> m_arguments;
    QList<_WSInternalWebServerMultiPartFilePtr> m_files;
};
