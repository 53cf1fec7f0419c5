// libFuzzer target for what the Twitch and live-TV libraries read from outside: the
// live-TV sources document, Twitch's pages, continuations and access tokens, the
// live-TV service's channel answers with their stream choice, and the page rules
// (the first line is a channel URL's fragment, the rest the page it searches).
// Every input goes to every reader, each checking what it promises.

#include "libraries/QVTVPageRules.h"
#include "libraries/QVTVReplies.h"
#include "libraries/QVTwitchReplies.h"
#include "platform/foundation/Json.h"

#include <cstddef>
#include <cstdint>

namespace {

void readTwitch(const QByteArray& bytes) {
    const QUrl api(QStringLiteral("http://127.0.0.1:1/kraken/streams"));
    const auto reply = QVTwitchReplies::jsonWithReply(api, bytes, 200, std::nullopt);
    for (const QString key : {QStringLiteral("top"), QStringLiteral("streams")}) {
        for (const QVariantMap& entry : QVTwitchReplies::objectEntries(reply.json, key)) {
            (void)QVTwitchReplies::countText(entry, QStringLiteral("viewers"), QStringLiteral("%@ viewers"));
            const auto box = QVTwitchReplies::templateOf(entry, QStringLiteral("preview"));
            (void)QVTwitchReplies::imageURLWithTemplate(box.value_or(QString()), QSize(320, 180));
        }
    }
    (void)QVTwitchReplies::continuationWithData(reply.json);
    const auto token = QVTwitchReplies::tokenWithReply(api, bytes, 200, std::nullopt);
    if (token.token.has_value() == token.error.has_value())
        __builtin_trap(); // a token reply is a token or an error, never both or neither
    if (token.token)
        (void)QVTwitchReplies::playlistURL(api, QStringLiteral("chan"), *token.token, 42);
}

void readLiveTV(const QByteArray& bytes) {
    for (const auto& source : QVTVReplies::sourcesWithData(bytes)) {
        if (source.channels.isEmpty())
            __builtin_trap(); // a source without channels is no library
    }
    (void)QVTVReplies::channelWithAPIReply(bytes, 14, QUrl(QStringLiteral("http://127.0.0.1:1")));
    if (const auto json = platform::Json::parse(bytes))
        (void)QVTVReplies::chooseStreamURL(*json);
}

void readPage(const QByteArray& bytes) {
    const qsizetype newline = bytes.indexOf('\n');
    const QString fragment = QString::fromUtf8(newline < 0 ? bytes : bytes.left(newline));
    const QByteArray page = newline < 0 ? QByteArray() : bytes.mid(newline + 1);
    QStringList stack;
    for (const QString& item : fragment.split(u'&'))
        QVTVPageRules::applyRegexpWithData(page, item.mid(item.indexOf(u'=') + 1), stack);
    const auto found = QVTVPageRules::resolveWithPage(page, fragment);
    if (found.url && (found.url->isRelative() || found.url->host().isEmpty()))
        __builtin_trap(); // only absolute URLs with a host are streams
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    readTwitch(bytes);
    readLiveTV(bytes);
    readPage(bytes);
    return 0;
}
