/*
 * Serves a small set of live-TV addresses from memory, choosing each answer in one responder that
 * tries sources in a fixed order: scripted failure, channel API, logo, page, stream, then 404. The
 * setters and the responder meet in the maps and the delay, which the mutex guards because they
 * run on different threads. Data set through a setter therefore shows up in the next request
 * answered. The stream is optional, and without one its paths end in the 404.
 */
#include "tests/support/FakeLiveTV.h"

#include "platform/foundation/Json.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace qvtest {

namespace {

QByteArray logoPNG() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

FakeLiveTV::FakeLiveTV(std::shared_ptr<const LiveHLSStream> stream) : m_stream(std::move(stream)) {
    m_server.setResponder([this](const Request& request) { return respond(request); });
}

int FakeLiveTV::requestCount(const QString& path) const {
    int count = 0;
    for (const Request& request : m_server.requests())
        count += request.path() == path.toUtf8() ? 1 : 0;
    return count;
}

void FakeLiveTV::setChannel(qint64 id, const QVariantMap& data) {
    std::lock_guard lock(m_mutex);
    m_channels.insert(id, data);
}

void FakeLiveTV::setPage(const QString& path, const QByteArray& html) {
    std::lock_guard lock(m_mutex);
    m_pages.insert(path, html);
}

void FakeLiveTV::setChannelDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_channelDelay = delay;
}

std::optional<ScriptedHttpServer::Response> FakeLiveTV::respond(const Request& request) {
    const QString path = QString::fromUtf8(request.path());
    // A scripted failure wins over every normal answer for its path, and is taken before the mutex
    // is locked.
    if (auto failure = m_failures.take(path))
        return failure;
    static const QRegularExpression channelPath(u"^/api-v2/channel/(\\d+)$"_s);
    static const QRegularExpression logoPath(u"^/assets/channels/\\d+/big_logo\\.png$"_s);
    std::lock_guard lock(m_mutex);
    if (const auto match = channelPath.match(path); match.hasMatch()) {
        const qint64 id = match.captured(1).toLongLong();
        auto response = m_channels.contains(id)
                            ? Response::withBody(platform::Json::write(QVariantMap{{u"data"_s, m_channels.value(id)}}))
                            : Response::withBody(R"({"error":"channel not found"})", "application/json", 404);
        // The delay covers the 404 for an unknown channel too, but not logos, pages or the stream.
        response.delay = m_channelDelay;
        return response;
    }
    if (logoPath.match(path).hasMatch())
        return Response::withBody(logoPNG(), "image/png");
    // Pages come before the stream, so a page set under "/live/" hides it, while one set at a logo
    // path is never reached.
    if (m_pages.contains(path))
        return Response::withBody(m_pages.value(path), "text/html; charset=utf-8");
    if (m_stream && path == u"/live/stream.m3u8"_s)
        return m_stream->playlistResponse();
    // A segment the stream does not have falls through to the 404.
    if (m_stream && path.startsWith(u"/live/"_s)) {
        if (auto segment = m_stream->segmentResponse(request.path()))
            return segment;
    }
    return Response::withBody("<html><body>Not found</body></html>", "text/html", 404);
}

} // namespace qvtest
