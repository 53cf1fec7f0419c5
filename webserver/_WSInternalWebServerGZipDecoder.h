#pragma once
// Body decoders that sit in front of a request's own body writer: the base forwards,
// the gzip decoder inflates. Owned by their request and called from its connection's
// queue only.

#include "webserver/_WSInternalWebServerRequest.h"

#include <zlib.h>

class _WSInternalWebServerBodyDecoder : public _WSInternalWebServerBodyWriter {
public:
    // Neither is owned: the request owns its decoders, and `writer` is the request or one of them.
    _WSInternalWebServerBodyDecoder(_WSInternalWebServerRequest* request,
                                    _WSInternalWebServerBodyWriter* writer);

    bool open(std::optional<platform::Error>* error) override;
    bool writeData(const QByteArray& data, std::optional<platform::Error>* error) override;
    bool close(std::optional<platform::Error>* error) override;

protected:
    _WSInternalWebServerRequest* request() const { return m_request; }
    _WSInternalWebServerBodyWriter* writer() const { return m_writer; }

private:
    _WSInternalWebServerRequest* m_request;
    _WSInternalWebServerBodyWriter* m_writer;
};

// Inflates a gzip body. The decoded size is bounded by the request's maximumBodySize(),
// so a small body cannot expand without limit.
class _WSInternalWebServerGZipDecoder : public _WSInternalWebServerBodyDecoder {
public:
    using _WSInternalWebServerBodyDecoder::_WSInternalWebServerBodyDecoder;
    ~_WSInternalWebServerGZipDecoder() override;

    bool open(std::optional<platform::Error>* error) override;
    bool writeData(const QByteArray& data, std::optional<platform::Error>* error) override;
    bool close(std::optional<platform::Error>* error) override;

private:
    void endStream();

    z_stream m_stream{};
    bool m_streamOpen = false;
    bool m_finished = false; // the first gzip member has ended; later bytes are ignored
    quint64 m_decodedSize = 0;
};
