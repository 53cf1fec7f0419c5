/*
 * Builds a players controller whose collaborators answer from fields of the fixture, so a test
 * scripts an outcome by setting a field and reads back what happened from lists. SetUp makes a
 * controller with the defaults; a test that needs its own collaborators calls makeController
 * again. Opening an item makes the controller ask the delegate for a player, and the delegate
 * keeps that player for the test to inspect. The probe answers through the main queue, so the
 * event loop has to turn before a media arrives, which openPlaying takes care of.
 */
#pragma once
// What the players controller's tests share: items that play given URLs, a delegate
// that makes recording players, a controller over a database in the test's folder, a
// scripted media probe and recorded alerts. Main thread only.

#include "playback/QVMedia.h"
#include "playback/QVTrack.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersController.h"

#include "catalogue/QVDatabase.h"
#include "catalogue/QVFileProtocol.h"
#include "catalogue/QVFileServices.h"
#include "catalogue/QVItem.h"
#include "catalogue/QVSubtitledItem.h"
#include "catalogue/QVTabularItem.h"
#include "core/ErrorQV.h"
#include "core/QVSettingsManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/RecordingPlayer.h"
#include "tests/support/TestHelpers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qvtest {

// A playable item with scripted content URLs, subtitle URLs and parent.
class TestItem : public QVItem, public QVPlayableItem, public QVSubtitledItem {
public:
    TestItem(QString title, QList<QUrl> urls) : name(std::move(title)), contentURLList(std::move(urls)) {}
    QString name;
    QList<QUrl> contentURLList;
    // Unset and an empty list are different answers, and the item passes on whichever the test
    // chose; the same goes for the unset flag below.
    std::optional<QList<QUrl>> subtitleURLs;
    std::optional<bool> searchSubtitles;
    // Weak, so the test has to keep the parent alive itself; once it is gone, parentItem() returns
    // null.
    std::weak_ptr<QVItem> parent;

    QString title() const override { return name; }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QString> basename() const override { return name + QStringLiteral(".mkv"); }
    std::shared_ptr<QVItem> parentItem() const override { return parent.lock(); }
    std::optional<QList<QUrl>> contentURLs() const override { return contentURLList; }
    std::optional<bool> shouldSearchForSubtitles() const override { return searchSubtitles; }
    std::optional<QList<QUrl>> subtitlesURLs() const override { return subtitleURLs; }
};

// A tabular item (a series page) of sections of items.
class TestSeries : public QVItem, public QVTabularItem {
public:
    QList<QList<std::shared_ptr<QVItem>>> sections;
    QString title() const override { return QStringLiteral("Series"); }
    qint64 itemType() const override { return TypeSeries; }
    qint64 numberOfSections() const override { return sections.size(); }
    // value() gives an empty section for an index out of range, so the count is 0 and itemAtIndex
    // returns null instead of failing.
    qint64 numberOfItemsInSection(qint64 s) const override { return sections.value(s).size(); }
    // The row comes first and the section second: (2, 0) is the third item of the first section.
    std::shared_ptr<QVItem> itemAtIndex(qint64 row, qint64 s) const override { return sections.value(s).value(row); }
};

class RecordingControllerDelegate : public QVPlayersControllerDelegate {
public:
    // Holds players from the moment they are made, whereas `added` fills only when the controller
    // reports them. The shared pointers also keep a removed player alive for later checks.
    QList<std::shared_ptr<RecordingPlayer>> made;
    QList<std::shared_ptr<QVPlayer>> added, removed;
    // Runs on each new player before the controller receives it, so settings made here are in
    // force from its first call.
    std::function<void(RecordingPlayer&)> configure;
    // Makes the players (a RecordingPlayer when empty).
    std::function<std::shared_ptr<RecordingPlayer>()> make;

    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController&) override {
        auto player = make ? make() : std::make_shared<RecordingPlayer>();
        if (configure)
            configure(*player);
        made << player;
        return player;
    }
    void playersControllerDidAddPlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>& p) override { added << p; }
    void playersControllerDidRemovePlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>& p) override {
        removed << p;
    }
    void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController&, const std::shared_ptr<QVItem>&,
                                                          const std::shared_ptr<QVPlayer>&, const platform::Error&) override {}
};

class ControllerTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the folder outlives the fixture's hold on the database
    // kept in it.
    QTemporaryDir folder;
    std::shared_ptr<QVDatabase> database;
    // One delegate serves every controller the test makes, so its lists keep growing across calls
    // of makeController.
    std::shared_ptr<RecordingControllerDelegate> delegate = std::make_shared<RecordingControllerDelegate>();
    std::shared_ptr<QVPlayersController> controller;
    QStringList alerts;
    QList<std::shared_ptr<QVItem>> identified;
    int configUpdates = 0;
    // The probe: fills the media (duration, tracks) or fails.
    double probedDuration = 100;
    QVMedia::TrackList probedTracks{[] {
        auto video = std::make_shared<QVTrack>();
        video->setTrackType(QVTrackTypeVideo);
        return video;
    }()};
    // When set, the probe completes with no media and this error, and the duration and tracks
    // above go unused.
    std::optional<platform::Error> probeError;
    QStringList systemLanguages{QStringLiteral("en-US")};

    void SetUp() override {
        QVSettingsManager::sharedManager().setBool(false, QStringLiteral("automatically-search-subtitles"));
        makeController({});
    }

    // Only identifyFile and updateConfigIfNeeded are kept when the caller supplies them; the
    // database, probe, alert sink, languages and the two intervals are overwritten. A further call
    // replaces the controller and opens the same qv.db again.
    void makeController(QVPlayersController::Collaborators c) {
        QVDatabase::Options options;
        options.path = folder.filePath(QStringLiteral("qv.db"));
        database = std::make_shared<QVDatabase>(options);
        c.database = database;
        if (!c.identifyFile)
            c.identifyFile = [this](const std::shared_ptr<QVFileProtocol>& file, std::function<void(const std::shared_ptr<QVItem>&)> done) {
                // A null file gives an item with one empty URL. The answer comes before
                // identifyFile returns, unlike the probe's.
                auto item = std::make_shared<TestItem>(QStringLiteral("file"), QList<QUrl>{file ? file->URL() : QUrl()});
                identified << item;
                done(item);
            };
        c.parseMedia = [this](const std::shared_ptr<QVMedia>& media, QVMediaParser::Completion completion) {
            // Completes only after the caller has returned. The fields are read at that later
            // moment, so a change made between the request and the answer still counts.
            platform::DispatchQueue::main()->async([this, media, completion] {
                if (probeError)
                    return completion(nullptr, probeError);
                media->setDuration(probedDuration);
                media->setTracks(probedTracks);
                completion(media, std::nullopt);
            });
        };
        if (!c.updateConfigIfNeeded)
            c.updateConfigIfNeeded = [this](QVConfig::Completion done) {
                ++configUpdates;
                // Counts the request and fails it at once, so no test depends on a configuration
                // being fetched.
                done(platform::Error(QStringLiteral("test"), 1));
            };
        c.alertSink = [this](const std::optional<QString>& title, const QString& message) {
            // A title "Error" with the message "No file" is recorded as "Error | No file"; without
            // a title the message stands alone.
            alerts << (title ? *title + QStringLiteral(" | ") : QString()) + message;
        };
        // Read at each call, so a test may change the languages after the controller is made.
        c.preferredLanguages = [this] { return systemLanguages; };
        // Milliseconds, so that tests waiting for these timers finish quickly.
        c.intervals.playbackRateTick = std::chrono::milliseconds(10);
        c.intervals.resumeAfterDeviceSeek = std::chrono::milliseconds(20);
        controller = QVPlayersController::controllerWithCollaborators(std::move(c));
        controller->setDelegate(delegate);
    }

    void TearDown() override {
        // The controller goes before the drain, so that database work it starts while ending is
        // not left until after it.
        controller.reset();
        if (database)
            database->drain();
        // The item function is shared by the whole process; left in place, it would give later
        // tests "plain" items.
        if (previousItemWithFile)
            QVFileServices::setItemWithFileFunction(*previousItemWithFile);
    }
    // Empty until plainLocalFile first replaces the function, which tells TearDown whether there
    // is anything to restore.
    std::optional<QVFileServices::ItemWithFileFunction> previousItemWithFile;

    // A local film of one byte in the test's folder, opened as a file of its own ("plain")
    // until it is identified: the item function stays set until the test ends.
    QString plainLocalFile(const QString& name) {
        const QString path = folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return {};
        // The byte may still be in the file's buffer; closing writes it out before anyone opens
        // the path.
        file.close();
        // Saved on the first call only: a second call would otherwise save the replacement as the
        // original.
        if (!previousItemWithFile)
            previousItemWithFile = QVFileServices::itemWithFileFunction();
        QVFileServices::setItemWithFileFunction([](const std::shared_ptr<QVFileProtocol>& f) -> std::shared_ptr<QVItem> {
            return std::make_shared<TestItem>(QStringLiteral("plain"), QList<QUrl>{f->URL()});
        });
        return path;
    }

    // Counts in the order the players were made, and gives null past the end.
    std::shared_ptr<RecordingPlayer> player(int i = 0) const { return delegate->made.value(i); }
    QVPlayersController::InfoPtr info(int i = 0) const { return controller->infoWithPlayer(player(i)); }

    // Opens an item and waits until its media reaches the player (a bound on a hang: the
    // probe alone has taken over 5 s in a sanitized build on a loaded machine).
    std::shared_ptr<RecordingPlayer> openPlaying(const std::shared_ptr<QVItem>& item) {
        // Taken before the call, since only growth beyond this count shows that this item's player
        // was added, also when earlier ones are present.
        const auto before = delegate->added.size();
        controller->addPlayerWithItem(item);
        EXPECT_TRUE(waitUntil([&] { return delegate->added.size() > before; }, std::chrono::seconds(30)));
        return delegate->made.last();
    }
};

} // namespace qvtest
