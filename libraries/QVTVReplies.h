#pragma once
// Reading the live-TV documents: the product service's list of sources with their
// channels, and the live-TV service's answer for one channel. Everything here comes
// from outside: values of the wrong type are skipped. Pure functions, safe on any
// thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace QVTVReplies {

// Whether a reply's status is a success: 2xx, or no HTTP status at all.
[[nodiscard]] inline bool isSuccess(std::optional<int> statusCode) {
    return !statusCode || (*statusCode >= 200 && *statusCode <= 299);
}

// A channel as a source lists it.
struct ChannelRecord {
    QString title; // empty when "name" is not a string
    QUrl url;
    std::optional<QUrl> imageURL;
    std::optional<QString> backgroundColor;
};

// A source that yielded at least one channel, its channels sorted by title.
struct SourceRecord {
    std::optional<QString> title;
    std::optional<QString> country;
    std::optional<QUrl> imageURL;
    QList<ChannelRecord> channels;
};

// The sources of the "/tv/sources" document, in its order. Sources without a
// channel that has a "url" are left out; a document that is not a JSON object with
// a "sources" array gives none.
[[nodiscard]] QList<SourceRecord> sourcesWithData(const QByteArray& body);

// Ascending by title, plain comparison of the texts; equal titles keep their order.
void sortChannels(QList<ChannelRecord>& channels);

// Whether a channel can play `url`: a stream over HTTP(S) or a page to search ("html",
// "htmls"). A channel of any other scheme (a local file above all) is left out.
[[nodiscard]] bool isPlayableChannelURL(const QUrl& url);

// Of the "streams" of a channel, the "url" of the entry with the largest
// "watch-timeout" (the earlier one on a tie; negative timeouts never count).
// Entries that are not objects with a string "url" and a number "watch-timeout",
// or whose URL cannot play, are skipped. Nothing when no entry qualifies.
[[nodiscard]] std::optional<QUrl> chooseStreamURL(const QVariant& streams);

// A channel from the live-TV service's answer for channel `channelId`: a JSON object
// whose "data" holds a non-empty "title" and streams to choose from. The logo is
// "/assets/channels/<id>/big_logo.png" on `logoBase`.
[[nodiscard]] std::optional<ChannelRecord> channelWithAPIReply(const QByteArray& body, qint64 channelId,
                                                               const QUrl& logoBase);

} // namespace QVTVReplies
