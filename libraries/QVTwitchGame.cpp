/*
 * Presents an entry of the top-games list as a group item. The title, group id and image come from
 * the nested "game" object, while the channel and viewer counts come from the entry around it. The
 * group made by itemGroup carries the game's name, by which QVTwitchLibrary later asks for its
 * streams.
 */
#include "libraries/QVTwitchGame.h"

#include "core/DictionaryQV.h"
#include "libraries/QVAnnotation.h"
#include "libraries/QVTwitchReplies.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace {

// An identifier as text: a string as it is, a number in plain digits.
QString identifierText(const QVariant& value) {
    if (const auto text = DictionaryQV::stringValue(value))
        return *text;
    if (const auto number = DictionaryQV::numberValue(value)) {
        // The shortest text that reads back as the same double: 2.5 gives "2.5".
        if (number->isFloatingPoint())
            return QString::number(number->doubleValue(), 'g', QLocale::FloatingPointShortest);
        // An unsigned value above 9,223,372,036,854,775,807 does not fit a signed 64-bit integer,
        // so it is printed by its own branch.
        return number->variant().typeId() == QMetaType::ULongLong ? QString::number(number->unsignedLongLongValue())
                                                                  : QString::number(number->longLongValue());
    }
    return QString();
}

} // namespace

QVTwitchGame::QVTwitchGame(QVariantMap data, std::weak_ptr<QVTwitchLibrary> library)
    : m_data(std::move(data)), m_library(std::move(library)) {}

std::shared_ptr<QVTwitchGame> QVTwitchGame::gameWithDictionary(const QVariantMap& data,
                                                               std::weak_ptr<QVTwitchLibrary> library) {
    const auto game = DictionaryQV::dictForKey(data, u"game"_s);
    // The constructor does not check for a name, so entries from a reply should be made into games
    // through this function.
    if (!game || !DictionaryQV::stringForKey(*game, u"name"_s))
        return nullptr;
    return std::make_shared<QVTwitchGame>(data, std::move(library));
}

QVariantMap QVTwitchGame::game() const {
    return DictionaryQV::dictForKey(m_data, u"game"_s).value_or(QVariantMap());
}

QString QVTwitchGame::title() const {
    return DictionaryQV::stringForKey(game(), u"name"_s).value_or(QString());
}

std::optional<QString> QVTwitchGame::subtitle() const {
    return QVTwitchReplies::countText(m_data, u"channels"_s, u"%@ channels"_s);
}

std::optional<QList<std::shared_ptr<QVAnnotation>>> QVTwitchGame::annotations() const {
    const auto text = QVTwitchReplies::countText(m_data, u"viewers"_s, u"%@ viewers"_s);
    if (!text)
        return std::nullopt;
    return QList<std::shared_ptr<QVAnnotation>>{QVAnnotation::annotationWithText(*text)};
}

std::shared_ptr<QVGroup> QVTwitchGame::itemGroup() const {
    const QString name = title();
    // An "_id" of 42 gives "twitch:game:42". QVTwitchLibrary depends on both parts:
    // preferredThumbnailRatio looks for ":game:" in the id, and gameOf reads the "game" key of the
    // user info. An "_id" that is neither text nor number leaves the id ending at the colon.
    return QVGroup::groupWithId(u"twitch:game:"_s + identifierText(game().value(u"_id"_s)), name, std::nullopt,
                                QVariantMap{{u"game"_s, name}});
}

std::optional<QUrl> QVTwitchGame::imageURLWithPreferredSize(const QSizeF& size) const {
    const auto imageTemplate = QVTwitchReplies::templateOf(game(), u"box"_s);
    if (!imageTemplate)
        return std::nullopt;
    return QVTwitchReplies::imageURLWithTemplate(*imageTemplate, QVTwitchReplies::gameBoxSize(size));
}
