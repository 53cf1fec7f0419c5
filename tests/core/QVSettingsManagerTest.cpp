#include "core/QVSettingsManager.h"
#include "core/QVCache.h"
#include "core/QVDatabase.h"
#include "core/QVSubtitlesPreferences.h"
#include "platform/foundation/Bundle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
namespace Key = QVSettingsKey;

namespace {

// A manager over a private defaults file and notification centre, with a home
// folder that holds some of the candidate video folders.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() {
        QDir home(m_root.path());
        home.mkpath(u"home/Movies"_s);
        home.mkpath(u"home/Desktop"_s);
        home.mkpath(u"home/Google Drive"_s);
        QFile music(m_root.filePath(u"home/Music"_s)); // a file, not a folder
        music.open(QIODevice::WriteOnly);
        environment = {m_root.filePath(u"home"_s), {u"fr-FR"_s, u"de"_s}};
        m_manager = std::make_unique<QVSettingsManager>(defaults, center, environment);
    }

    QVSettingsManager& manager() { return *m_manager; }

    QTemporaryDir m_root;
    platform::UserDefaults defaults{m_root.filePath(u"settings.defaults"_s)};
    platform::NotificationCenter center;
    QVSettingsManager::Environment environment;

private:
    std::unique_ptr<QVSettingsManager> m_manager;
};

TEST_F(SettingsTest, RegistersEveryDefault) {
    const QString home = environment.homePath;
    const std::pair<QLatin1StringView, QVariant> cases[] = {
        {Key::IgnoreSmallVideos, true},
        {Key::ConfirmBeforeDeleting, true},
        {Key::VideoFolders,
         QStringList{home + u"/Desktop"_s, home + u"/Google Drive"_s, home + u"/Movies"_s}},
        {Key::SeasonSorting, 0},
        {Key::EpisodeSorting, 0},
        {Key::AutomaticallySearchSubtitles, false},
        {Key::SubtitlesLanguages, QStringList{u"fr"_s, u"de"_s, u"en"_s}},
        {Key::SubtitlesSize, 2},
        {Key::AskForOpeningTorrent, true},
        {Key::PreferredVideoDownloadQuality, 1},
        {Key::TorrentSearchSites, QVariant()},
        {Key::MaxTorrentCacheSize, QVariant()},
        {Key::AutomaticallyDownloadedSubscriptions, QVariant()},
    };
    for (const auto& [key, expected] : cases) {
        const QVariant value = manager().valueForSetting(key);
        SCOPED_TRACE(QString(key).toStdString());
        EXPECT_EQ(value.isNull(), expected.isNull());
        if (expected.typeId() == QMetaType::QStringList) {
            EXPECT_EQ(value.toStringList(), expected.toStringList());
        } else if (expected.isValid()) {
            EXPECT_EQ(value.toLongLong(), expected.toLongLong());
        }
    }
    EXPECT_EQ(manager().integerForSetting(Key::MaxTorrentCacheSize), 0);
    EXPECT_TRUE(manager().boolForSetting(Key::AskForOpeningTorrent));
    // Registered defaults answer reads only; nothing is written to the file.
    EXPECT_FALSE(platform::UserDefaults(defaults.filePath()).objectForKey(Key::SubtitlesSize).isValid());
}

TEST_F(SettingsTest, NoCandidateFolderGivesAnEmptyList) {
    EXPECT_TRUE(QVSettingsManager::defaultVideoFolders(m_root.filePath(u"nowhere"_s)).isEmpty());
}

TEST_F(SettingsTest, WritesPersistNotifyAndRemovalFallsBackToTheDefault) {
    std::vector<platform::Notification> posted;
    platform::ScopedObserver observer(center,
                                      center.addObserver(QVSettingsDidChangeNotification, nullptr,
                                                         [&](const auto& n) { posted.push_back(n); }));
    manager().setInteger(4, Key::SubtitlesSize);
    EXPECT_EQ(manager().integerForSetting(Key::SubtitlesSize), 4);
    EXPECT_EQ(platform::UserDefaults(defaults.filePath()).integerForKey(Key::SubtitlesSize), 4);

    manager().setValue(QVariant(), Key::SubtitlesSize);
    EXPECT_EQ(manager().integerForSetting(Key::SubtitlesSize), 2);
    EXPECT_FALSE(platform::UserDefaults(defaults.filePath()).objectForKey(Key::SubtitlesSize).isValid());

    ASSERT_EQ(posted.size(), 2u);
    for (const auto& notification : posted) {
        EXPECT_EQ(notification.sender, &manager());
        EXPECT_EQ(notification.userInfo.size(), 2);
        EXPECT_EQ(notification.userInfo.value(QVSettingsChangeName).toString(), QString(Key::SubtitlesSize));
    }
    EXPECT_EQ(posted[0].userInfo.value(QVSettingsChangeValue).toLongLong(), 4);
    const QVariant removed = posted[1].userInfo.value(QVSettingsChangeValue);
    EXPECT_TRUE(posted[1].userInfo.contains(QVSettingsChangeValue));
    EXPECT_EQ(removed.metaType(), QMetaType::fromType<std::nullptr_t>());
}

TEST_F(SettingsTest, TypedReadsConvertOrReadOtherTypesAsNoOrZero) {
    const QString plain = u"plain-key"_s; // no registered default
    struct Case {
        QVariant stored;
        bool asBool;
        qint64 asInteger;
    };
    const Case cases[] = {
        {true, true, 1},
        {qint64(0), false, 0},
        {2.7, true, 2},
        {-0.5, true, 0},
        {u"1"_s, true, 1},
        {u"YES"_s, true, 0},
        {u"true"_s, true, 0},
        {u"no"_s, false, 0},
        {u"0"_s, false, 0},
        {u"  +007x"_s, true, 7},
        {u"-12abc"_s, true, -12},
        {u"99999999999999999999"_s, true, std::numeric_limits<qint64>::max()},
        {QDateTime::currentDateTimeUtc(), false, 0},
        {QVariantList{1}, false, 0},
        {QByteArray("1"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        manager().setValue(c.stored, plain);
        EXPECT_EQ(manager().boolForSetting(plain), c.asBool);
        EXPECT_EQ(manager().integerForSetting(plain), c.asInteger);
    }
    // A value of the wrong type under a registered key reads as NO or 0, not as the default;
    // once removed, the registered default answers again.
    EXPECT_TRUE(manager().boolForSetting(Key::IgnoreSmallVideos));
    manager().setValue(QDateTime::currentDateTimeUtc(), Key::IgnoreSmallVideos);
    EXPECT_FALSE(manager().boolForSetting(Key::IgnoreSmallVideos));
    manager().setValue(QVariant(), Key::IgnoreSmallVideos);
    EXPECT_TRUE(manager().boolForSetting(Key::IgnoreSmallVideos));
    EXPECT_EQ(manager().integerForSetting(Key::SubtitlesSize), 2);
    manager().setValue(QVariantMap{{u"a"_s, 1}}, Key::SubtitlesSize);
    EXPECT_EQ(manager().integerForSetting(Key::SubtitlesSize), 0);
    manager().setValue(QVariant(), Key::SubtitlesSize);
    EXPECT_EQ(manager().integerForSetting(Key::SubtitlesSize), 2);
}

TEST_F(SettingsTest, PreferredSubtitlesLanguagesNeedANonEmptyListOfStrings) {
    const QStringList defaultsList = {u"fr"_s, u"de"_s, u"en"_s};
    const std::pair<QVariant, QStringList> cases[] = {
        {QVariant(), defaultsList},
        {QVariantList{}, defaultsList},
        {u"es"_s, defaultsList},
        {QVariantList{1, 2}, defaultsList},
        {QVariantList{u"es"_s, 3}, defaultsList},
        {QStringList{u"es"_s}, QStringList{u"es"_s}},
        {QVariantList{u"pt"_s, u"it"_s}, QStringList{u"pt"_s, u"it"_s}},
    };
    for (const auto& [stored, expected] : cases) {
        manager().setValue(stored, Key::SubtitlesLanguages);
        EXPECT_EQ(QVSettingsManager::preferredSubtitlesLanguages(manager()), expected)
            << stored.toString().toStdString();
    }
}

TEST_F(SettingsTest, ConcurrentReplacementsLoseNoChange) {
    constexpr int PerThread = 100;
    const QString key = Key::AutomaticallyDownloadedSubscriptions;
    const auto appendOne = [&](int thread, int i) {
        manager().replaceValueForSetting(key, [&](const QVariant& old) {
            QVariantList list = old.toList();
            list << u"tt%1-%2"_s.arg(thread).arg(i);
            return QVariant(list);
        });
    };
    std::thread first([&] {
        for (int i = 0; i < PerThread; ++i)
            appendOne(1, i);
    });
    for (int i = 0; i < PerThread; ++i)
        appendOne(2, i);
    first.join();
    EXPECT_EQ(manager().valueForSetting(key).toList().size(), 2 * PerThread);

    // The change is posted after the lock is released: an observer may wait for
    // another thread's write.
    std::atomic<bool> otherWriteFinished = false;
    platform::ScopedObserver observer(
        center, center.addObserver(QVSettingsDidChangeNotification, nullptr, [&](const auto& n) {
            if (n.userInfo.value(QVSettingsChangeName).toString() != key)
                return;
            auto write =
                std::async(std::launch::async, [&] { manager().setBool(true, Key::ConfirmBeforeDeleting); });
            otherWriteFinished = write.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        }));
    manager().replaceValueForSetting(key, [](const QVariant&) { return QVariant(); });
    EXPECT_TRUE(otherWriteFinished);
    EXPECT_FALSE(manager().valueForSetting(key).isValid());
}

TEST(SettingsNames, SortingAndSizeNames) {
    const std::pair<qint64, std::optional<QString>> sortings[] = {
        {0, u"Newer first"_s}, {1, u"Older first"_s}, {2, std::nullopt}, {-1, std::nullopt}};
    for (const auto& [type, name] : sortings)
        EXPECT_EQ(QVSettingsManager::stringWithTimeSortingType(type), name) << type;
    const std::pair<qint64, std::optional<QString>> sizes[] = {
        {0, u"Smaller"_s}, {1, u"Small"_s},   {2, u"Normal"_s},  {3, u"Large"_s},
        {4, u"Larger"_s},  {5, std::nullopt}, {-1, std::nullopt}};
    for (const auto& [size, name] : sizes)
        EXPECT_EQ(QVSettingsManager::stringWithSize(size), name) << size;
}

TEST(SettingsShared, SharedManagerUsesTheStandardDefaults) {
    QVSettingsManager& shared = QVSettingsManager::sharedManager();
    EXPECT_EQ(&shared, &QVSettingsManager::sharedManager());
    EXPECT_EQ(shared.integerForSetting(Key::SubtitlesSize), 2);
    EXPECT_EQ(QVSettingsManager::preferredSubtitlesLanguages(),
              QVSettingsManager::defaultPreferredSubtitlesLanguages());
    shared.setInteger(3, Key::SubtitlesSize);
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(Key::SubtitlesSize), 3);
    shared.setValue(QVariant(), Key::SubtitlesSize);
}

TEST(StorageFolders, FollowTheXdgFoldersAndTheBundleIdentifierWithoutCreatingThem) {
    auto& bundle = platform::Bundle::main();
    bundle.setInfoValue(u"CFBundleIdentifier"_s, u"org.example.Test"_s);
    const QString caches = qEnvironmentVariable("XDG_CACHE_HOME");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    EXPECT_EQ(QVCache::rootCacheDir(), caches + u"/org.example.Test"_s);
    EXPECT_EQ(QVCache::cacheDirWithName(u"QVKVCache"_s), caches + u"/org.example.Test/QVKVCache"_s);
    EXPECT_EQ(QVDatabaseStorage::rootStorageDir(), data + u"/org.example.Test"_s);
    EXPECT_EQ(QVDatabaseStorage::storageDirWithName(u"database"_s), data + u"/org.example.Test/database"_s);
    EXPECT_FALSE(QDir(QVCache::rootCacheDir()).exists());
    EXPECT_FALSE(QDir(QVDatabaseStorage::rootStorageDir()).exists());
    bundle.resetInfoOverrides();
}

} // namespace
