#pragma once
// Body encoders that sit in front of a response's own body reader: the base forwards, the
// gzip encoder deflates. Owned by their response and called from its connection only.

#include "webserver/_WSInternalWebServerResponse.h"

#include <zlib.h>

class _WSInternalWebServerBodyEncoder : public _WSInternalWebServerBodyReader {
public:
    // Neither is owned: the response owns its encoders, and `reader` is the response or one of them.
    _WSInternalWebServerBodyEncoder(_WSInternalWebServerResponse* response,
                                    _WSInternalWebServerBodyReader* reader);

    bool open(std::optional<platform::Error>* error) override;
    std::optional<QByteArray> readData(std::optional<platform::Error>* error) override;
    void close() override;

protected:
    _WSInternalWebServerResponse* response() const { return m_response; }
    _WSInternalWebServerBodyReader* reader() const { return m_reader; }

private:
    _WSInternalWebServerResponse* m_response;
    _WSInternalWebServerBodyReader* m_reader;
};

// Deflates the body into gzip format; the response then goes out chunked with
// "Content-Encoding: gzip".
class _WSInternalWebServerGZipEncoder : public _WSInternalWebServerBodyEncoder {
public:
    _WSInternalWebServerGZipEncoder(_WSInternalWebServerResponse* response,
                                    _WSInternalWebServerBodyReader* reader);
    ~_WSInternalWebServerGZipEncoder() override;

    bool open(std::optional<platform::Error>* error) override;
    std::optional<QByteArray> readData(std::optional<platform::Error>* error) override;
    void close() override;

private:
    void endStream();

    z_stream m_stream{};
    bool m_streamOpen = false;
    bool m_finished = false;
};
