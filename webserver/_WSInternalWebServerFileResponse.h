#pragma once
// A response that sends a regular file, or a byte range of it, in chunks of at most 32 KiB,
// optionally as a download. Symbolic links and other non-regular files get no response.
// Same threading as the base response.

#include "webserver/_WSInternalWebServerResponse.h"

class _WSInternalWebServerFileResponse : public _WSInternalWebServerResponse {
public:
    // Nothing when the path is not a regular file or the range cannot be satisfied.
    static std::shared_ptr<_WSInternalWebServerFileResponse> responseWithFile(const QString& path);
    static std::shared_ptr<_WSInternalWebServerFileResponse> responseWithFile(const QString& path,
                                                                              bool isAttachment);
    static std::shared_ptr<_WSInternalWebServerFileResponse>
    responseWithFile(const QString& path, _WSInternalWebServerByteRange range);
    static std::shared_ptr<_WSInternalWebServerFileResponse>
    responseWithFile(const QString& path, _WSInternalWebServerByteRange range, bool isAttachment);
    // The same for a path given as the file system's bytes, which need not be valid UTF-8.
    static std::shared_ptr<_WSInternalWebServerFileResponse>
    responseWithNativePath(const QByteArray& nativePath, _WSInternalWebServerByteRange range, bool isAttachment);
    ~_WSInternalWebServerFileResponse() override;

    quint64 offset() const { return m_offset; }
    quint64 size() const { return m_size; }

    bool open(std::optional<platform::Error>* error) override;
    std::optional<QByteArray> readData(std::optional<platform::Error>* error) override;
    void close() override;
    QString description() const override;

private:
    _WSInternalWebServerFileResponse() = default;
    bool initWithFile(const QByteArray& nativePath, _WSInternalWebServerByteRange range, bool isAttachment);

    QString m_path;          // for names and descriptions
    QByteArray m_nativePath; // what is opened
    quint64 m_offset = 0;
    quint64 m_size = 0;
    int m_file = -1;
};
