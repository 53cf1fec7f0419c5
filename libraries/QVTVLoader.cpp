/*
 * Fetches the live-TV sources document and turns each source into a QVTVLibrary. loadTVChannels
 * starts the request, its callback hands a successful body to addSources, and addSources stores
 * each library before offering it to the registry. m_started limits a loader to one fetch, and
 * m_mutex guards the list that loadedLibraries copies out.
 */
#include "libraries/QVTVLoader.h"

#include "catalogue/QVAPI.h"
#include "core/kd/KDURLRequest.h"
#include "libraries/QVLibrariesRegistry.h"
#include "libraries/QVLiveEndpoints.h"
#include "libraries/QVTVReplies.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MaximumDocumentSize = 16 * 1024 * 1024;

std::shared_ptr<QVTVLibrary> libraryWithRecord(const QVTVReplies::SourceRecord& source) {
    QVTVLibrary::ChannelList channels;
    for (const auto& record : source.channels)
        channels << QVTVChannel::channelWithRecord(record);
    return std::make_shared<QVTVLibrary>(source.title, source.country, source.imageURL, channels);
}

} // namespace

QVTVLoader::QVTVLoader(QUrl sourcesURL) : m_sourcesURL(std::move(sourcesURL)) {}

const std::shared_ptr<QVTVLoader>& QVTVLoader::sharedLoader() {
    // It has to be owned by a shared_ptr, because loadTVChannels calls shared_from_this.
    static const auto loader = std::make_shared<QVTVLoader>();
    return loader;
}

QUrl QVTVLoader::defaultSourcesURL() {
    return QVLiveEndpoints::urlWithPath(QVAPI::defaultBaseURL(), u"/tv/sources"_s);
}

void QVTVLoader::loadTVChannels(QVLibrariesRegistry& registry) {
    QVLibrariesRegistry::addKnownLibraryClass(QString::fromLatin1(QVTVLibrary::ClassName));
    // exchange sets the flag and reads its old value in one step, so of two threads arriving
    // together only one starts a request.
    if (m_started.exchange(true))
        return;
    const std::weak_ptr<QVLibrariesRegistry> target = registry.weak_from_this();
    auto request = KDURLRequest::requestWithURL(
        m_sourcesURL,
        [self = shared_from_this(), target](const QByteArray& data, const std::optional<KDURLResponse>& response,
                       const std::optional<platform::Error>& error) {
            // An error page is not the list, whatever it holds.
            if (error || data.isEmpty() || !QVTVReplies::isSuccess(response ? response->statusCode() : std::nullopt))
                return;
            self->addSources(data, target);
        },
        false);
    request->setMaximumBodySize(MaximumDocumentSize);
    request->start();
}

void QVTVLoader::addSources(const QByteArray& body, const std::weak_ptr<QVLibrariesRegistry>& registry) {
    const auto target = registry.lock();
    for (const auto& source : QVTVReplies::sourcesWithData(body)) {
        auto library = libraryWithRecord(source);
        {
            // The lock covers only the append; addLibrary runs outside it, so code called from
            // there can use loadedLibraries without a deadlock.
            std::lock_guard lock(m_mutex);
            m_loadedLibraries << library;
        }
        if (target)
            target->addLibrary(library);
    }
}

QList<std::shared_ptr<QVTVLibrary>> QVTVLoader::loadedLibraries() const {
    std::lock_guard lock(m_mutex);
    return m_loadedLibraries;
}
