/*
 * Offers Twitch as a library with a games and a channels section, loaded page by page.
 * itemsInGroup picks the query; gamesWithContinuation and channelsWithGameName supply its
 * parameters and a function that makes an item from an entry; pageWithPath sends it through
 * twitchRequestWithPath and turns the answer into items. Each page comes with a continuation,
 * which the caller passes back to itemsInGroup for the next one.
 */
#include "libraries/QVTwitchLibrary.h"

#include "catalogue/QVLocalizedText.h"
#include "core/DictionaryQV.h"
#include "core/URLQV.h"
#include "libraries/QVTwitchGame.h"
#include "libraries/QVTwitchStream.h"
#include "platform/urlsession/URLSession.h"

using namespace Qt::StringLiterals;

namespace {

constexpr auto PageSize = "100";

// Empty text means that the group is not a game's, which is what itemsInGroup tests for.
QString gameOf(const std::shared_ptr<QVGroup>& group) {
    if (!group || !group->userInfo())
        return QString();
    return DictionaryQV::stringForKey(*group->userInfo(), u"game"_s).value_or(QString());
}

} // namespace

QVTwitchLibrary::QVTwitchLibrary(QVTwitchEndpoints endpoints) : m_endpoints(std::move(endpoints)) {}

QString QVTwitchLibrary::className() const {
    return QString::fromLatin1(ClassName);
}

QString QVTwitchLibrary::libraryTitle() const {
    return u"Twitch"_s;
}

void QVTwitchLibrary::groupWithId(const QString& groupId, const GroupCompletion& completion) {
    (void)groupId;
    // The groupId is ignored, so each call answers at once with the same top group. The section
    // ids must stay equal to the ones itemsInGroup and preferredThumbnailRatio compare with; only
    // the titles are localized.
    const QVGroup::SectionList sections{
        QVSection::sectionWithId(u"games"_s, QVLocalizedText::localized(u"Games"_s)),
        QVSection::sectionWithId(u"channels"_s, QVLocalizedText::localized(u"Channels"_s))};
    completion(QVGroup::groupWithId(u"twitch"_s, u"Twitch"_s, sections, std::nullopt), std::nullopt);
}

void QVTwitchLibrary::itemsInGroup(const std::shared_ptr<QVGroup>& group, const std::shared_ptr<QVSection>& section,
                                   const QVariant& continuation, const ItemsCompletion& completion) {
    const QString game = gameOf(group);
    const QString sectionId = section ? section->sectionId() : QString();
    // The game is tested first because a game's group is made without sections, so the section
    // tests alone would never find it. A group without a game and with an unknown section
    // completes with no list and no error.
    if (!game.isEmpty())
        channelsWithGameName(game, continuation, completion);
    else if (sectionId == u"games"_s)
        gamesWithContinuation(continuation, completion);
    else if (sectionId == u"channels"_s)
        channelsWithGameName(std::nullopt, continuation, completion);
    else
        completion(std::nullopt, QVariant(), std::nullopt);
}

std::optional<double> QVTwitchLibrary::preferredThumbnailRatio(const std::shared_ptr<QVGroup>& group,
                                                               const std::shared_ptr<QVSection>& section) const {
    if (section && section->sectionId() == u"channels"_s)
        return 1.77;
    // A game's group, such as "twitch:game:42", lists streams and gets the same ratio as the
    // channels section. The rest, including the games section, gets 0.7.
    return group && group->groupId().contains(u":game:"_s) ? 1.77 : 0.7;
}

void QVTwitchLibrary::gamesWithContinuation(const QVariant& continuation, const ItemsCompletion& completion) {
    const QVTwitchReplies::Parameters parameters{
        {u"limit"_s, QString::fromLatin1(PageSize)},
        {u"offset"_s, QVTwitchReplies::offsetWithContinuation(continuation)}};
    // Weak, so that neither a pending request nor the games made from it keep the library alive.
    const std::weak_ptr<QVTwitchLibrary> library = weak_from_this();
    pageWithPath(u"/games/top"_s, parameters, u"top"_s,
                 [library](const QVariantMap& entry) { return QVTwitchGame::gameWithDictionary(entry, library); },
                 completion);
}

void QVTwitchLibrary::channelsWithGameName(const std::optional<QString>& gameName, const QVariant& continuation,
                                           const ItemsCompletion& completion) {
    // The game's name is URL-encoded here, before queryWithParameters receives it. For the
    // channels section, which has no game, the value is empty text.
    const QVTwitchReplies::Parameters parameters{
        {u"limit"_s, QString::fromLatin1(PageSize)},
        {u"offset"_s, QVTwitchReplies::offsetWithContinuation(continuation)},
        {u"type"_s, u"live"_s},
        {u"game"_s, gameName ? URLQV::qvStringByURLEncodingString(*gameName) : u""_s}};
    const std::weak_ptr<QVTwitchLibrary> library = weak_from_this();
    // The maker runs when the answer arrives, perhaps after the library is gone, so it takes a
    // copy of the endpoints instead of reading m_endpoints through this.
    const QVTwitchEndpoints endpoints = m_endpoints;
    pageWithPath(u"/streams"_s, parameters, u"streams"_s,
                 [library, endpoints](const QVariantMap& entry) {
                     return std::make_shared<QVTwitchStream>(entry, endpoints, library);
                 },
                 completion);
}

void QVTwitchLibrary::pageWithPath(const QString& path, const QVTwitchReplies::Parameters& parameters,
                                   const QString& key, const ItemMaker& make, const ItemsCompletion& completion) {
    // The callback holds its own copies of the key, the maker and the completion, and no this, so
    // a page still completes if the library is destroyed meanwhile.
    twitchRequestWithPath(path, parameters, [key, make, completion](const QVariant& json,
                                                                    const std::optional<platform::Error>& error) {
        if (error) {
            completion(std::nullopt, QVariant(), QVTwitchReplies::pageError(*error));
            return;
        }
        QVItem::ItemList items;
        for (const QVariantMap& entry : QVTwitchReplies::objectEntries(json, key)) {
            // A maker may return null to leave an entry out, as gameWithDictionary does for a game
            // without a name. Of 100 entries with 3 such games, the page has 97 items.
            if (auto item = make(entry))
                items << item;
        }
        // The continuation is read from the reply, not counted from the items, so entries left out
        // do not shift the next page. When there is none, the completion gets an invalid QVariant.
        const auto next = QVTwitchReplies::continuationWithData(json);
        completion(items, next ? QVariant(*next) : QVariant(), std::nullopt);
    });
}

void QVTwitchLibrary::twitchRequestWithPath(const QString& path, const QVTwitchReplies::Parameters& parameters,
                                            const JSONCompletion& completion) const {
    // The callers' paths leave out the common prefix: "/games/top" is requested as
    // "/kraken/games/top".
    const QUrl url = QVLiveEndpoints::urlWithPath(m_endpoints.api, u"/kraken"_s + path,
                                                  QVTwitchReplies::queryWithParameters(parameters));
    platform::URLRequest request(url);
    request.setValue(AcceptHeader, "Accept");
    platform::URLSession::shared().dataTask(
        request, [url, completion](const std::optional<QByteArray>& data,
                                   const std::optional<platform::URLResponse>& response,
                                   const std::optional<platform::Error>& error) {
            // Transport error, HTTP status and body are judged together, so the completion has
            // only a JSON value and an optional error to look at.
            const auto reply = QVTwitchReplies::jsonWithReply(url, data, QVLiveEndpoints::httpStatus(response), error);
            completion(reply.json, reply.error);
        });
}
