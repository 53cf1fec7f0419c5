#pragma once
// A request whose body goes into a private temporary file (mode 0600, created exclusively),
// removed when the request is destroyed unless the handler moved it away. Same threading
// as the base request.

#include "webserver/_WSInternalWebServerRequest.h"

class _WSInternalWebServerFileRequest : public _WSInternalWebServerRequest {
public:
    static std::shared_ptr<_WSInternalWebServerFileRequest>
    create(const QString& method, const QUrl& url, const _WSInternalWebServerHeaderFields& headers,
           const QString& path, const _WSInternalWebServerFormFields& query);
    ~_WSInternalWebServerFileRequest() override;

    const QString& temporaryPath() const { return m_temporaryPath; }

    bool open(std::optional<platform::Error>* error) override;
    bool writeData(const QByteArray& data, std::optional<platform::Error>* error) override;
    bool close(std::optional<platform::Error>* error) override;
    QString description() const override;

protected:
    friend class _WSInternalWebServerRequest;
    _WSInternalWebServerFileRequest() = default;
    bool initWithMethod(const QString& method, const QUrl& url,
                        const _WSInternalWebServerHeaderFields& headers, const QString& path,
                        const _WSInternalWebServerFormFields& query) override;

private:
    QString m_temporaryPath;
    int m_file = -1;
};

// A new path in the system temporary folder for an upload; nothing is created.
QString _WSInternalWebServerNewTemporaryPath();
// Creates `path` exclusively for writing, without following links, readable only by us; -1 on failure.
int _WSInternalWebServerCreateTemporaryFile(const QString& path);
