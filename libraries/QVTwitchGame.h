#pragma once
// One entry of Twitch's top games: a group item whose group lists the game's live
// streams. Immutable; safe on any thread.

#include "catalogue/QVItem.h"
#include "libraries/QVGroupItem.h"

#include <QVariantMap>

#include <memory>

class QVTwitchLibrary;

class QVTwitchGame : public QVItem, public QVGroupItem {
public:
    QVTwitchGame(QVariantMap data, std::weak_ptr<QVTwitchLibrary> library);

    // Nothing for an entry without a "game" → "name" string: such a game has no
    // name to ask its streams by, and is left out of the list.
    [[nodiscard]] static std::shared_ptr<QVTwitchGame> gameWithDictionary(const QVariantMap& data,
                                                                          std::weak_ptr<QVTwitchLibrary> library);

    const QVariantMap& data() const { return m_data; }
    std::weak_ptr<QVTwitchLibrary> library() const { return m_library; }

    // "game" → "name".
    QString title() const override;
    // "%@ channels", in the locale's digits; nothing without a number.
    std::optional<QString> subtitle() const override;
    // One badge: "%@ viewers".
    std::optional<QList<std::shared_ptr<QVAnnotation>>> annotations() const override;
    qint64 itemType() const override { return TypeGroup; }
    // "twitch:game:<_id>", titled by the game, no sections, user info {"game": title}.
    std::shared_ptr<QVGroup> itemGroup() const override;
    std::optional<QUrl> imageURLWithPreferredSize(const QSizeF& size) const override;

private:
    QVariantMap game() const;

    const QVariantMap m_data;
    const std::weak_ptr<QVTwitchLibrary> m_library;
};
