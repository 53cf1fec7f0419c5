/*
 * Turns a caller's block into the body of a response. Both factories end in the asynchronous form
 * held by `m_block`, and each read hands that block a completion through which one chunk or an
 * error comes back.
 */
#include "webserver/_WSInternalWebServerStreamedResponse.h"

using namespace Qt::StringLiterals;

_WSInternalWebServerStreamedResponse::_WSInternalWebServerStreamedResponse(const QString& contentType,
                                                                           AsyncStreamBlock block)
    : m_block(std::move(block)) {
    setContentType(contentType);
}

std::shared_ptr<_WSInternalWebServerStreamedResponse>
_WSInternalWebServerStreamedResponse::responseWithContentType(const QString& contentType, StreamBlock block) {
    // The synchronous block runs inside the read call, so its completion has already been called,
    // on the reading thread, when asyncReadDataWithCompletion returns.
    return std::make_shared<_WSInternalWebServerStreamedResponse>(
        contentType, [block = std::move(block)](const ReadCompletion& completion) {
            std::optional<platform::Error> error;
            std::optional<QByteArray> data = block(&error);
            completion(std::move(data), std::move(error));
        });
}

std::shared_ptr<_WSInternalWebServerStreamedResponse>
_WSInternalWebServerStreamedResponse::responseWithContentType(const QString& contentType,
                                                              AsyncStreamBlock block) {
    return std::make_shared<_WSInternalWebServerStreamedResponse>(contentType, std::move(block));
}

bool _WSInternalWebServerStreamedResponse::asyncReadDataWithCompletion(const ReadCompletion& completion) {
    m_block(completion);
    // True even when the block fails: an error reaches the reader only through the completion.
    return true;
}

QString _WSInternalWebServerStreamedResponse::description() const {
    return _WSInternalWebServerResponse::description() + u"\n\n<STREAM>"_s;
}
