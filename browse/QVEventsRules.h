#pragma once
// The events manager's rules as free functions: episode keys, the unwatched earlier
// episodes of a played one, the new-episode message, the suppression lists kept in the
// user defaults and the bounds of notification texts. Any thread (the lists go through
// the user defaults, which are thread-safe).

#include "catalogue/QVTitleInfo.h"
#include "core/QVPlayEvent.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace platform {
class UserDefaults;
}

namespace QVEventsRules {

// The two suppression lists, spelled as stored.
inline constexpr QLatin1StringView SuppressedFromMarkingKey{"supressed-titles-from-marking-past-as-watched"};
inline constexpr QLatin1StringView SuppressedFromSubscribingKey{"supressed-titles-from-asking-subcription"};
inline constexpr qsizetype MaximumTextLength = 1000;

// "season:episode", each as a signed 32-bit decimal.
[[nodiscard]] QString makeEpisodeKey(qint64 season, qint64 episode);
// Only a key of exactly two parts sets the numbers; otherwise they stay as they were.
void splitEpisodeKey(const QString& key, qint64* season, qint64* episode);

// The keys of the episodes before the played one (nearest first) that no played event
// names; empty when the record does not list the played episode, which `current` then
// receives as nothing.
[[nodiscard]] QStringList unwatchedEpisodes(const QVTitleInfo& titleInfo, qint64 playedSeason, qint64 playedEpisode,
                                            const QList<QVPlayEvent>& events, QVTitleInfo::Episode* current = nullptr);

// "Aired … ago.", "Airs today." or "Airs in …." by the release date; empty without one.
[[nodiscard]] QString newEpisodeMessage(const QDateTime& released, const QDateTime& now);

// Whether the list under `key` holds `string` (a value that is not a list holds nothing).
[[nodiscard]] bool userDefaultsArrayContainsString(platform::UserDefaults& defaults, const QString& key,
                                                   const QString& string);
// Appends `string` to the list's strings (other elements are dropped) and stores it;
// false, and nothing written, when it was there already.
bool addStringToUserDefaultsArray(platform::UserDefaults& defaults, const QString& string, const QString& key);

// A text shown in a notification, cut at 1,000 characters.
[[nodiscard]] QString notificationText(const QString& text);

} // namespace QVEventsRules
