/*
 * Turns the two live-TV JSON documents into plain records. sourcesWithData goes down from the
 * document to sourceWithObject and channelWithObject, dropping an unusable entry while keeping its
 * neighbours; channelWithAPIReply builds a single channel and leaves the choice of stream to
 * chooseStreamURL. Both routes test addresses with isPlayableChannelURL before a record is filled.
 */
#include "libraries/QVTVReplies.h"

#include "core/DictionaryQV.h"
#include "libraries/QVLiveEndpoints.h"
#include "platform/foundation/Json.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace QVTVReplies {

namespace {

// Empty text counts as absent, so callers need only one test for both.
std::optional<QString> nonEmptyString(const QVariantMap& map, const QString& key) {
    auto text = DictionaryQV::stringForKey(map, key);
    return text && !text->isEmpty() ? text : std::nullopt;
}

std::optional<ChannelRecord> channelWithObject(const QVariantMap& object) {
    const auto url = nonEmptyString(object, u"url"_s);
    // Text that does not parse as a URL, or has no scheme, fails here too, because its scheme is
    // empty.
    if (!url || !isPlayableChannelURL(QUrl(*url)))
        return std::nullopt;
    ChannelRecord channel;
    // The name is not required: a channel without one is kept with an empty title, which sorts
    // before the others.
    channel.title = DictionaryQV::stringForKey(object, u"name"_s).value_or(QString());
    channel.url = QUrl(*url);
    if (const auto image = nonEmptyString(object, u"image"_s))
        channel.imageURL = QUrl(*image);
    channel.backgroundColor = nonEmptyString(object, u"background_color"_s);
    return channel;
}

std::optional<SourceRecord> sourceWithObject(const QVariantMap& object) {
    SourceRecord source;
    for (const QVariant& entry : DictionaryQV::arrayForKey(object, u"channels"_s).value_or(QVariantList())) {
        const auto channelObject = DictionaryQV::dictValue(entry);
        if (auto channel = channelObject ? channelWithObject(*channelObject) : std::nullopt)
            source.channels << *channel;
    }
    // A source whose channels were all dropped is dropped as well, so the loader never makes an
    // empty library from it.
    if (source.channels.isEmpty())
        return std::nullopt;
    sortChannels(source.channels);
    source.title = nonEmptyString(object, u"title"_s);
    source.country = nonEmptyString(object, u"country"_s);
    if (const auto image = nonEmptyString(object, u"image"_s))
        source.imageURL = QUrl(*image);
    return source;
}

} // namespace

QList<SourceRecord> sourcesWithData(const QByteArray& body) {
    const auto json = platform::Json::parse(body);
    const auto top = json ? DictionaryQV::dictValue(*json) : std::nullopt;
    const auto sources = top ? DictionaryQV::arrayForKey(*top, u"sources"_s) : std::nullopt;
    QList<SourceRecord> records;
    // Each failed step above leaves sources empty, so a malformed document runs this loop zero
    // times and returns an empty list.
    for (const QVariant& entry : sources.value_or(QVariantList())) {
        const auto object = DictionaryQV::dictValue(entry);
        if (auto source = object ? sourceWithObject(*object) : std::nullopt)
            records << *source;
    }
    return records;
}

bool isPlayableChannelURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s || scheme == u"html"_s || scheme == u"htmls"_s;
}

void sortChannels(QList<ChannelRecord>& channels) {
    // QString's < compares code units, not by locale or without case: "Zoo" comes before "alpha".
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ChannelRecord& a, const ChannelRecord& b) { return a.title < b.title; });
}

std::optional<QUrl> chooseStreamURL(const QVariant& streams) {
    const auto entries = DictionaryQV::arrayValue(streams);
    // Starting at -1 lets a timeout of 0 qualify and shuts out negative ones. With timeouts 30, 60
    // and 60, the second entry replaces the first, and the third does not exceed 60, so the second
    // is chosen.
    qint64 best = -1;
    std::optional<QString> chosen;
    for (const QVariant& entry : entries.value_or(QVariantList())) {
        const auto object = DictionaryQV::dictValue(entry);
        const auto url = object ? DictionaryQV::stringForKey(*object, u"url"_s) : std::nullopt;
        const auto timeout = object ? DictionaryQV::numberForKey(*object, u"watch-timeout"_s) : std::nullopt;
        // Playability is part of this test, so an unplayable entry with a larger timeout cannot
        // push out a playable one.
        if (url && timeout && timeout->longLongValue() > best && isPlayableChannelURL(QUrl(*url))) {
            best = timeout->longLongValue();
            chosen = url;
        }
    }
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return QUrl(*chosen);
}

std::optional<ChannelRecord> channelWithAPIReply(const QByteArray& body, qint64 channelId, const QUrl& logoBase) {
    const auto json = platform::Json::parse(body);
    const auto top = json ? DictionaryQV::dictValue(*json) : std::nullopt;
    const auto data = top ? DictionaryQV::dictForKey(*top, u"data"_s) : std::nullopt;
    const auto title = data ? nonEmptyString(*data, u"title"_s) : std::nullopt;
    if (!title)
        return std::nullopt;
    // A missing "streams" key reads as an invalid QVariant, so there is no stream and thus no
    // channel.
    const auto stream = chooseStreamURL(data->value(u"streams"_s));
    if (!stream)
        return std::nullopt;
    ChannelRecord channel;
    channel.title = *title;
    channel.url = *stream;
    // The logo address is built from the id, not read from the reply: id 7 gives
    // "/assets/channels/7/big_logo.png".
    channel.imageURL =
        QVLiveEndpoints::urlWithPath(logoBase, u"/assets/channels/%1/big_logo.png"_s.arg(channelId));
    return channel;
}

} // namespace QVTVReplies
