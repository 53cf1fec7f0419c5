/*
 * Turns a channel's stored URL into the stream URLs to play. The scheme decides the path: a web
 * address is answered directly, an html one leads to a page fetch and a search of that page by the
 * rules in the URL's fragment, and anything else ends in an error. Both outcomes, streams or
 * error, arrive through the one completion. The fields never change after construction, so nothing
 * here locks.
 */
#include "libraries/QVTVChannel.h"

#include "core/ColorQV.h"
#include "core/ErrorQV.h"
#include "libraries/QVTVPageRules.h"
#include "libraries/QVLiveEndpoints.h"
#include "platform/urlsession/URLSession.h"

using namespace Qt::StringLiterals;

QVTVChannel::QVTVChannel(QString title, std::optional<QUrl> imageURL, QUrl url, std::optional<QString> backgroundColor)
    : m_title(std::move(title)), m_imageURL(std::move(imageURL)), m_url(std::move(url)),
      m_backgroundColor(std::move(backgroundColor)) {}

std::shared_ptr<QVTVChannel> QVTVChannel::channelWithTitle(const QString& title, const std::optional<QUrl>& imageURL,
                                                           const QUrl& url) {
    return std::make_shared<QVTVChannel>(title, imageURL, url);
}

std::shared_ptr<QVTVChannel> QVTVChannel::channelWithRecord(const QVTVReplies::ChannelRecord& record) {
    return std::make_shared<QVTVChannel>(record.title, record.imageURL, record.url, record.backgroundColor);
}

std::optional<QColor> QVTVChannel::imageBackgroundColor() const {
    return m_backgroundColor ? ColorQV::colorWithString(*m_backgroundColor) : std::nullopt;
}

// The channel is its own playable item. shared_from_this throws std::bad_weak_ptr unless a
// shared_ptr already owns the channel, as both factories ensure; in a const method it gives a
// pointer to const, hence the cast.
std::shared_ptr<QVItem> QVTVChannel::playableItem() const {
    return std::const_pointer_cast<QVTVChannel>(shared_from_this());
}

bool QVTVChannel::contentURLsWithCompletion(const URLsCompletion& completion) {
    const QString scheme = m_url.scheme().toLower();
    if (scheme == u"http"_s || scheme == u"https"_s)
        completion({m_url}, std::nullopt);
    else if (scheme == u"html"_s || scheme == u"htmls"_s)
        resolveHTMLURLWithCompletion(completion);
    else
        completion({}, ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia));
    // True even for an unplayable scheme: the failure itself goes to the completion.
    return true;
}

void QVTVChannel::resolveHTMLURLWithCompletion(const URLsCompletion& completion) const {
    const auto page = QVTVPageRules::pageURL(m_url);
    if (!page) {
        completion({}, ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia));
        return;
    }
    // Decoded so that the rules read as plain text: "%20" in the fragment becomes a space.
    const QString rules = m_url.fragment(QUrl::FullyDecoded);
    platform::URLRequest request(*page);
    request.setValue(BrowserUserAgent, "User-Agent");
    // The handler holds copies of the page URL, rules and completion, not the channel, which may
    // be gone when the reply comes.
    platform::URLSession::shared().dataTask(
        request, [page = *page, rules, completion](const std::optional<QByteArray>& data,
                                                   const std::optional<platform::URLResponse>& response,
                                                   const std::optional<platform::Error>& error) {
            if (error) {
                completion({}, error);
                return;
            }
            // An error page is not the channel's page: what its links name is no stream.
            if (auto statusError = ErrorQV::errorWithURLResponse(page, QVLiveEndpoints::httpStatus(response))) {
                completion({}, statusError);
                return;
            }
            // A missing body is searched as an empty page, so the completion is still called.
            const auto found = QVTVPageRules::resolveWithPage(data.value_or(QByteArray()), rules);
            completion(found.url ? QList<QUrl>{*found.url} : QList<QUrl>{}, found.error);
        });
}
