#pragma once
// One live stream of Twitch's "/streams": shown with its channel's texts and its
// preview, played through its channel. Immutable; safe on any thread.

#include "catalogue/QVItem.h"
#include "libraries/QVTwitchChannel.h"

#include <QVariantMap>

#include <memory>

class QVTwitchLibrary;

class QVTwitchStream : public QVItem, public QVPlayableItem, public std::enable_shared_from_this<QVTwitchStream> {
public:
    // The channel is made from "channel" when that is an object.
    QVTwitchStream(QVariantMap data, const QVTwitchEndpoints& endpoints, std::weak_ptr<QVTwitchLibrary> library);

    const QVariantMap& data() const { return m_data; }
    const std::shared_ptr<QVTwitchChannel>& channel() const { return m_channel; }
    std::weak_ptr<QVTwitchLibrary> library() const { return m_library; }

    QString title() const override;
    std::optional<QString> subtitle() const override;
    // One badge: "%@ viewers"; nothing without a number.
    std::optional<QList<std::shared_ptr<QVAnnotation>>> annotations() const override;
    qint64 itemType() const override { return TypePlayable; }
    std::shared_ptr<QVItem> playableItem() const override;
    std::optional<QUrl> imageURLWithPreferredSize(const QSizeF& size) const override;

    // The channel's; a stream without a channel has nothing to play and says so at once.
    bool contentURLsWithCompletion(const URLsCompletion& completion) override;

private:
    const QVariantMap m_data;
    const std::shared_ptr<QVTwitchChannel> m_channel;
    const std::weak_ptr<QVTwitchLibrary> m_library;
};
