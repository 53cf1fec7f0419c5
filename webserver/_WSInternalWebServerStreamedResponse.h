#pragma once
// A response whose body chunks come from a block, sent with chunked transfer encoding.
// The block may call its completion on any thread.

#include "webserver/_WSInternalWebServerResponse.h"

class _WSInternalWebServerStreamedResponse : public _WSInternalWebServerResponse {
public:
    using StreamBlock = std::function<std::optional<QByteArray>(std::optional<platform::Error>* error)>;
    using AsyncStreamBlock = std::function<void(const ReadCompletion& completion)>;

    _WSInternalWebServerStreamedResponse(const QString& contentType, AsyncStreamBlock block);

    static std::shared_ptr<_WSInternalWebServerStreamedResponse>
    responseWithContentType(const QString& contentType, StreamBlock block);
    static std::shared_ptr<_WSInternalWebServerStreamedResponse>
    responseWithContentType(const QString& contentType, AsyncStreamBlock block);

    bool asyncReadDataWithCompletion(const ReadCompletion& completion) override;
    QString description() const override;

private:
    AsyncStreamBlock m_block;
};
