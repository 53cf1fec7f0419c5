#pragma once
// Live streams on Twitch, read from its REST API ("/kraken") page by page by
// offset. The root group has two sections: the top games and all live channels; a
// game opens a group of that game's streams. Nothing is cached: every page is a
// request.
//
// Threads: the library keeps no state of its own and may be called from any
// thread. groupWithId and unknown sections complete at once on the caller's
// thread; pages complete on the shared URL session's handler queue.

#include "libraries/QVLibraryProtocol.h"
#include "libraries/QVLiveEndpoints.h"
#include "libraries/QVTwitchReplies.h"

#include <memory>

class QVTwitchLibrary : public QVLibraryProtocol, public std::enable_shared_from_this<QVTwitchLibrary> {
public:
    using JSONCompletion = std::function<void(const QVariant& json, const std::optional<platform::Error>& error)>;

    static constexpr auto ClassName = "QVTwitchLibrary";
    static constexpr auto AcceptHeader = "application/vnd.twitchtv.v3+json";

    explicit QVTwitchLibrary(QVTwitchEndpoints endpoints = QVTwitchEndpoints::fromBundle());

    const QVTwitchEndpoints& endpoints() const { return m_endpoints; }

    QString className() const override;
    QString libraryTitle() const override;
    qint64 libraryType() const override { return 6; }
    std::optional<QUrl> libraryImageURL() const override { return m_endpoints.icon; }

    // The root group "twitch" with the sections "games" and "channels", at once.
    void groupWithId(const QString& groupId, const GroupCompletion& completion) override;
    // A game's group lists its streams whatever the section; otherwise the section
    // "games" or "channels"; any other section gives nothing at once.
    void itemsInGroup(const std::shared_ptr<QVGroup>& group, const std::shared_ptr<QVSection>& section,
                      const QVariant& continuation, const ItemsCompletion& completion) override;
    // 1.77 for channels and a game's streams, 0.7 for the portrait box art of games.
    std::optional<double> preferredThumbnailRatio(const std::shared_ptr<QVGroup>& group,
                                                  const std::shared_ptr<QVSection>& section) const override;

    void gamesWithContinuation(const QVariant& continuation, const ItemsCompletion& completion);
    // All live streams without a name.
    void channelsWithGameName(const std::optional<QString>& gameName, const QVariant& continuation,
                              const ItemsCompletion& completion);
    // GET of the API's "/kraken" + `path` with the parameters, the JSON or the error.
    void twitchRequestWithPath(const QString& path, const QVTwitchReplies::Parameters& parameters,
                               const JSONCompletion& completion) const;

private:
    using ItemMaker = std::function<std::shared_ptr<QVItem>(const QVariantMap& entry)>;
    void pageWithPath(const QString& path, const QVTwitchReplies::Parameters& parameters, const QString& key,
                      const ItemMaker& make, const ItemsCompletion& completion);

    const QVTwitchEndpoints m_endpoints;
};
