#pragma once
// One live-TV channel: a title, a logo and the stream's URL, or the URL of a web
// page to find the stream in ("html"/"htmls" with extraction rules in the fragment,
// see QVTVPageRules).
//
// Threads: immutable once made; safe on any thread. contentURLsWithCompletion
// completes at once for a direct stream or an unplayable scheme, and on the shared
// URL session's handler queue after a page fetch.

#include "catalogue/QVItem.h"
#include "libraries/QVTVReplies.h"

#include <memory>

class QVTVChannel : public QVItem, public QVPlayableItem, public std::enable_shared_from_this<QVTVChannel> {
public:
    // The browser the live-TV service's pages and API expect.
    static constexpr auto BrowserUserAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_11_2) AppleWebKit/601.3.9 (KHTML, like Gecko) Version/9.0.2 "
        "Safari/601.3.9";

    QVTVChannel(QString title, std::optional<QUrl> imageURL, QUrl url, std::optional<QString> backgroundColor = {});
    [[nodiscard]] static std::shared_ptr<QVTVChannel> channelWithTitle(const QString& title,
                                                                       const std::optional<QUrl>& imageURL,
                                                                       const QUrl& url);
    [[nodiscard]] static std::shared_ptr<QVTVChannel> channelWithRecord(const QVTVReplies::ChannelRecord& record);

    const QUrl& URL() const { return m_url; }
    const std::optional<QString>& backgroundColor() const { return m_backgroundColor; }

    QString title() const override { return m_title; }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QUrl> imageURL() const override { return m_imageURL; }
    std::optional<QColor> imageBackgroundColor() const override;
    std::optional<bool> resizeImageToFit() const override { return true; }
    std::shared_ptr<QVItem> playableItem() const override;

    // "http"/"https": the URL at once; "html"/"htmls": the stream found in the page;
    // any other scheme: the code-3 error at once.
    bool contentURLsWithCompletion(const URLsCompletion& completion) override;
    void resolveHTMLURLWithCompletion(const URLsCompletion& completion) const;

private:
    const QString m_title;
    const std::optional<QUrl> m_imageURL;
    const QUrl m_url;
    const std::optional<QString> m_backgroundColor;
};
