#pragma once
// The one place through which the application reads and writes the user's
// settings. Values live in the user defaults under the keys below, ten of which
// have registered defaults; every write posts QVSettingsDidChangeNotification.
//
// Thread rules: every member may be called from any thread. The notification is
// delivered synchronously on the writing thread, after the write and outside
// the manager's lock; observers that touch widgets move to the main queue.

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

#include <QLatin1StringView>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <mutex>
#include <optional>

// Posted after every write, with the manager as sender and exactly two entries:
// the key written, and the new value or a null value (std::nullptr_t) when the
// write removed the key.
inline constexpr QLatin1StringView QVSettingsDidChangeNotification{"QVSettingsDidChangeNotification"};
inline constexpr QLatin1StringView QVSettingsChangeName{"QVSettingsChangeName"};
inline constexpr QLatin1StringView QVSettingsChangeValue{"QVSettingsChangeValue"};
// Asks the application to show the preferences window at one pane; any view may post it.
inline constexpr QLatin1StringView QVSettingsWindowControllerOpenTabNotification{
    "QVSettingsWindowControllerOpenTabNotification"};
// The user-info key of the pane identifier in the notification above.
inline constexpr QLatin1StringView QVSettingsWindowControllerTabKey{"settings-tab"};

// The settings keys, used unchanged as user-defaults keys.
namespace QVSettingsKey {
inline constexpr QLatin1StringView IgnoreSmallVideos{"ignore-small-videos"};
inline constexpr QLatin1StringView ConfirmBeforeDeleting{"confirm-before-deleting"};
inline constexpr QLatin1StringView VideoFolders{"video-folders"};
inline constexpr QLatin1StringView SeasonSorting{"season-sorting"};
inline constexpr QLatin1StringView EpisodeSorting{"episode-sorting"};
inline constexpr QLatin1StringView AutomaticallySearchSubtitles{"automatically-search-subtitles"};
inline constexpr QLatin1StringView SubtitlesLanguages{"subtitles-languages"};
inline constexpr QLatin1StringView SubtitlesSize{"subtitles-size"};
inline constexpr QLatin1StringView AskForOpeningTorrent{"ask-for-opening-torrent"};
inline constexpr QLatin1StringView PreferredVideoDownloadQuality{"preferred-video-download-quality"};
inline constexpr QLatin1StringView TorrentSearchSites{"torrent-search-sites"};
inline constexpr QLatin1StringView MaxTorrentCacheSize{"max-torrent-cache-size"};
inline constexpr QLatin1StringView AutomaticallyDownloadedSubscriptions{
    "automatically-downloaded-subscriptions"};
} // namespace QVSettingsKey

class QVSettingsManager {
public:
    // What the registered defaults are made of: the home folder that holds the
    // candidate video folders, and the user's preferred languages.
    struct Environment {
        QString homePath;
        QStringList preferredLanguages;

        // QDir::homePath() and QLocale::system().uiLanguages().
        static Environment system();
    };

    using ReplaceBlock = std::function<QVariant(const QVariant& oldValue)>;

    // The process's manager over the standard user defaults and the default
    // notification centre; made, and its defaults registered, once on first use.
    static QVSettingsManager& sharedManager();

    // A manager over `defaults` that registers the defaults made from `environment`
    // there. Both references must outlive the manager.
    QVSettingsManager(platform::UserDefaults& defaults, platform::NotificationCenter& center,
                      const Environment& environment);
    QVSettingsManager(const QVSettingsManager&) = delete;
    QVSettingsManager& operator=(const QVSettingsManager&) = delete;

    // Keys are used as they are.
    static QString settingsKeyWithKey(const QString& key) { return key; }

    // The ten registered defaults.
    static QVariantMap registeredDefaults(const Environment& environment);
    // The folders among ~/Desktop, ~/Dropbox, ~/Google Drive, ~/Downloads, ~/Movies,
    // ~/Music and ~/Videos, in this order, that exist and are folders.
    static QStringList defaultVideoFolders(const QString& homePath);

    // Stores `value` (a null QVariant removes the key, so the registered default
    // answers again), writes the defaults to disk and posts the change.
    void setValue(const QVariant& value, const QString& setting);
    void setBool(bool value, const QString& setting);
    void setInteger(qint64 value, const QString& setting);

    // The stored value, else the registered default, else a null QVariant.
    QVariant valueForSetting(const QString& setting) const;

    // Stores what `block` returns for the current value, as setValue() does. One
    // lock is held across the read, the block and the write, so two threads that
    // replace one key never lose a change; the block must not wait for another
    // thread that writes settings. The change is posted after the lock is released.
    void replaceValueForSetting(const QString& setting, const ReplaceBlock& block);

    // The stored value, else the registered default, read as: a boolean or number
    // (non-zero), or a string read as a truth value ("YES", "true", "1"...). A value
    // of another type, or none, reads as false.
    bool boolForSetting(const QString& setting) const;
    // The same value read as a number (truncated toward zero, saturated) or a
    // string's leading integer; a value of another type, or none, reads as 0.
    qint64 integerForSetting(const QString& setting) const;

    // Localized names: 0 "Newer first", 1 "Older first"; sizes 0 "Smaller" to
    // 4 "Larger"; nothing for other values.
    static std::optional<QString> stringWithTimeSortingType(qint64 type);
    static std::optional<QString> stringWithSize(qint64 size);

    // The subtitles searcher's default languages for the user's preferred languages.
    static QStringList defaultPreferredSubtitlesLanguages();
    // The languages of every subtitle search: "subtitles-languages" when it is a
    // non-empty list of strings, otherwise the default languages. The first form
    // asks the shared manager.
    static QStringList preferredSubtitlesLanguages();
    static QStringList preferredSubtitlesLanguages(const QVSettingsManager& manager);

private:
    // Writes under the lock already held; returns the value to announce.
    QVariant store(const QVariant& value, const QString& setting);
    void postChange(const QString& setting, const QVariant& announced);

    platform::UserDefaults& m_defaults;
    platform::NotificationCenter& m_center;
    const QVariantMap m_registered; // its "subtitles-languages" is the default language list
    // Serialises writes; recursive so that a replace block may itself write.
    std::recursive_mutex m_writeMutex;
};
