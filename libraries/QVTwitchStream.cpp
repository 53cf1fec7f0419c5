/*
 * Presents one live stream as a playable item, dividing the work between the stream's raw data and
 * a channel object built from it. Title, subtitle and content URLs are passed on to the channel,
 * while the viewer badge and the preview are read from the stream's own data at each call. Without
 * a channel the title is empty and playback completes with no URLs and no error.
 */
#include "libraries/QVTwitchStream.h"

#include "core/DictionaryQV.h"
#include "libraries/QVAnnotation.h"
#include "libraries/QVTwitchReplies.h"

using namespace Qt::StringLiterals;

namespace {

std::shared_ptr<QVTwitchChannel> channelOf(const QVariantMap& data, const QVTwitchEndpoints& endpoints) {
    const auto channel = DictionaryQV::dictForKey(data, u"channel"_s);
    return channel ? std::make_shared<QVTwitchChannel>(*channel, endpoints) : nullptr;
}

} // namespace

// The channel is built from m_data, not from the moved-from argument, so m_data must stay declared
// before m_channel.
QVTwitchStream::QVTwitchStream(QVariantMap data, const QVTwitchEndpoints& endpoints,
                               std::weak_ptr<QVTwitchLibrary> library)
    : m_data(std::move(data)), m_channel(channelOf(m_data, endpoints)), m_library(std::move(library)) {}

QString QVTwitchStream::title() const {
    return m_channel ? m_channel->title() : QString();
}

std::optional<QString> QVTwitchStream::subtitle() const {
    return m_channel ? m_channel->subtitle() : std::nullopt;
}

std::optional<QList<std::shared_ptr<QVAnnotation>>> QVTwitchStream::annotations() const {
    const auto text = QVTwitchReplies::countText(m_data, u"viewers"_s, u"%@ viewers"_s);
    if (!text)
        return std::nullopt;
    return QList<std::shared_ptr<QVAnnotation>>{QVAnnotation::annotationWithText(*text)};
}

std::shared_ptr<QVItem> QVTwitchStream::playableItem() const {
    // The stream plays itself. It must already be owned by a shared_ptr, or shared_from_this
    // throws.
    return std::const_pointer_cast<QVTwitchStream>(shared_from_this());
}

std::optional<QUrl> QVTwitchStream::imageURLWithPreferredSize(const QSizeF& size) const {
    const auto imageTemplate = QVTwitchReplies::templateOf(m_data, u"preview"_s);
    if (!imageTemplate)
        return std::nullopt;
    return QVTwitchReplies::imageURLWithTemplate(*imageTemplate, QVTwitchReplies::streamPreviewSize(size));
}

bool QVTwitchStream::contentURLsWithCompletion(const URLsCompletion& completion) {
    if (!m_channel) {
        completion({}, std::nullopt);
        return true;
    }
    return m_channel->contentURLsWithCompletion(completion);
}
