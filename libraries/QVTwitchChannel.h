#pragma once
// One Twitch channel: the "channel" object of a stream entry. It plays through the
// channel's live HLS playlist, whose URL needs an access token fetched first.
//
// Threads: immutable; safe on any thread. contentURLsWithCompletion completes on the
// shared URL session's handler queue (a global queue), or at once without a name.

#include "catalogue/QVItem.h"
#include "libraries/QVLiveEndpoints.h"

#include <QVariantMap>

#include <memory>

class QVTwitchChannel : public QVItem, public QVPlayableItem, public std::enable_shared_from_this<QVTwitchChannel> {
public:
    QVTwitchChannel(QVariantMap data, QVTwitchEndpoints endpoints);

    const QVariantMap& data() const { return m_data; }

    // "status" when it is a string.
    QString title() const override;
    // "display_name" when it is a string, else "".
    std::optional<QString> subtitle() const override;
    qint64 itemType() const override { return TypePlayable; }
    std::shared_ptr<QVItem> playableItem() const override;

    // Without a "name": no URLs and no error, at once. Otherwise one URL, the live
    // playlist, once the access token came and the playlist answered as one; the
    // token's and the playlist's failures as errors.
    bool contentURLsWithCompletion(const URLsCompletion& completion) override;

private:
    // Hands `playlist` over only when it answers as one: an expired channel's refusal or
    // a page in its place is an error now, not a player that never starts.
    static void checkPlaylist(const QUrl& playlist, const URLsCompletion& completion);

    const QVariantMap m_data;
    const QVTwitchEndpoints m_endpoints;
};
