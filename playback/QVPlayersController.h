#pragma once
// The one owner of every playback session. It turns a URL, file, item or torrent into
// a session record (QVPlayerInfo) shown in a player window, resolves the content URL,
// gathers subtitles, probes the media, orders its tracks, restores the saved position,
// then follows the session through its window's and engine's reports: states, rates,
// seeks, positions, the end estimate, tracks, messages, the sleep text and remote
// devices. It is the QVPlayerDelegate of every window and the QVPlayerDeviceDelegate
// of the device in use.
//
// Threads: every operation runs on the main thread. Loading subtitle files runs on the
// high-priority global queue and the end estimate on the background queue (holding the
// record); both hand their results back to the main queue before they touch a record.
// Completions hold their player weakly and do nothing once it, or the record's player,
// is gone.
//
// The implementation is split by concern: QVPlayersController.cpp (creation, tables,
// observers, closing), ...Opening.cpp, ...Subtitles.cpp, ...Provisional.cpp (the
// engine started while the probe runs), ...States.cpp, ...Rates.cpp
// (rates, seeks, jumps), ...Positions.cpp (times, texts, end estimate, saved
// positions), ...Tracks.cpp (tracks, delay, sizes, messages, sleep text) and
// ...Devices.cpp.

#include "playback/QVMediaParser.h"
#include "playback/QVPlayer.h"
#include "playback/QVPlayerDelegate.h"
#include "playback/QVPlayerDevice.h"
#include "playback/QVPlayersControllerDelegate.h"

#include "catalogue/QVConfig.h"
#include "catalogue/QVPlayableItem.h"
#include "platform/foundation/NotificationCenter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>

class QTimer;
class QVAsyncFile;
class QVDatabase;
class QVFileProtocol;
class QVItem;
class QVMedia;
class QVPendingProbe;
class QVPlayableItem;
class QVPlayerInfo;
class QVSleepManager;
class QVSubtitles;
class QVSubtitlesSearcher;
class QVSubtitlesStyle;
class QVTrackProtocol;

// Why a position is saved: a time update, or leaving the item (close or replace),
// which doubles the tail of the media that counts as watched.
using QVPositionSaveTrigger = qint64;
inline constexpr QVPositionSaveTrigger QVPositionSaveTriggerUpdate = 0;
inline constexpr QVPositionSaveTrigger QVPositionSaveTriggerLeave = 1;

// Notification names of the casting layer, observed by name (that layer sits above).
inline constexpr QLatin1StringView QVDevicesManagerDidAddDevice{"QVDevicesManagerDidAddDevice"};
inline constexpr QLatin1StringView QVDevicesManagerDidRemoveDevice{"QVDevicesManagerDidRemoveDevice"};

class QVPlayersController final : public QVPlayerDelegate,
                                  public QVPlayerDeviceDelegate,
                                  public std::enable_shared_from_this<QVPlayersController> {
public:
    using PlayerPtr = std::shared_ptr<QVPlayer>;
    using InfoPtr = std::shared_ptr<QVPlayerInfo>;
    using ItemPtr = std::shared_ptr<QVItem>;
    using DevicePtr = std::shared_ptr<QVPlayerDevice>;
    using DeviceList = QList<DevicePtr>;
    using SubtitlesList = QList<std::shared_ptr<QVSubtitles>>;
    using TrackList = QList<std::shared_ptr<QVTrackProtocol>>;
    using SubtitlesCompletion =
        std::function<void(const SubtitlesList& subtitles, const std::optional<platform::Error>& error)>;

    // Where alert texts go (the application shows them as error alerts); a title of
    // nothing is the plain error alert.
    using AlertSink = std::function<void(const std::optional<QString>& title, const QString& message)>;
    using FileIdentifier =
        std::function<void(const std::shared_ptr<QVFileProtocol>& file, std::function<void(const ItemPtr& item)>)>;
    using MediaParsing = std::function<void(const std::shared_ptr<QVMedia>& media, QVMediaParser::Completion)>;
    using SearcherMaker = std::function<std::shared_ptr<QVSubtitlesSearcher>()>;
    using ConfigUpdater = std::function<void(QVConfig::Completion completion)>;
    using DeviceListSource = std::function<DeviceList()>;

    // The torrent item's class operations. Without them no URL is taken as a torrent.
    struct TorrentOperations {
        std::function<bool(const QUrl& url)> supportsURL;
        std::function<std::shared_ptr<QVAsyncFile>(const QUrl& url)> torrentItemWithURL;
    };

    struct Intervals {
        std::chrono::milliseconds playbackRateTick{500};     // emulated rates: a seek per tick
        std::chrono::milliseconds sleepTimerTick{1000};      // the sleep-timer text
        std::chrono::milliseconds resumeAfterDeviceSeek{100};
        std::chrono::milliseconds estimatedEndWait{10000};   // decoding subtitles for the end
        // How long opening a file waits for it to be identified online before it plays as a
        // plain file: a network that drops packets would otherwise hold the player back for
        // the requests' whole time-outs (a minute each).
        std::chrono::milliseconds identifyWait{5000};
        // How long the window's last play, pause or jump stands against the engine's
        // reports that have not caught up with it (they come late, or never).
        std::chrono::milliseconds commandSettle{1000};
        // How long a probe held for the preroll of the engine started ahead of it waits
        // before it runs all the same (an engine that does not preroll).
        std::chrono::milliseconds engineAnswerWait{3000};
        // How long a media whose probe ran past its bound waits for its engine to open it
        // (a busy machine, a disk waking up) before that silence is taken as a refusal.
        std::chrono::milliseconds engineOpenWait{10000};
        double cornerTextDefault = 3;                         // seconds, for a negative duration
        double nonFatalErrorText = 5;
        double jumpText = 1;
    };

    // Every collaborator defaults (when left empty) to the process's shared one.
    struct Collaborators {
        std::shared_ptr<QVDatabase> database;   // QVDatabase::sharedDatabase()
        FileIdentifier identifyFile;            // a QVImdbParser's parseFile()
        MediaParsing parseMedia;                // a new QVMediaParser::forPlayback()'s parseMedia()
        // Whether the second engine, started ahead of the probe of a file, answers for it
        // from its own preroll (the same streams, read without a second pipeline on the
        // file). Left empty: when parseMedia is left empty (a probe of one's own is asked).
        std::optional<bool> engineAnswersProbe;
        SearcherMaker makeSearcher;             // QVSubtitlesSearcher::searcher()
        ConfigUpdater updateConfigIfNeeded;     // QVConfig::updateConfigIfNeeded()
        TorrentOperations torrent;              // none: no torrent support
        QVSleepManager* sleepManager = nullptr; // QVSleepManager::sharedManager(); must outlive us
        DeviceListSource playerDevices;         // no devices
        AlertSink alertSink;                    // alerts are logged only
        std::function<QStringList()> preferredLanguages; // the system's (QLocale::uiLanguages)
        Intervals intervals;
    };

    // The one controller, made on first use with the shared collaborators.
    static const std::shared_ptr<QVPlayersController>& sharedController();
    // A controller of its own (tests, tools), observing the notifications it follows.
    [[nodiscard]] static std::shared_ptr<QVPlayersController> controllerWithCollaborators(Collaborators collaborators);

    ~QVPlayersController() override;
    QVPlayersController(const QVPlayersController&) = delete;
    QVPlayersController& operator=(const QVPlayersController&) = delete;

    std::weak_ptr<QVPlayersControllerDelegate> delegate() const { return m_delegate; }
    void setDelegate(const std::weak_ptr<QVPlayersControllerDelegate>& delegate) { m_delegate = delegate; }
    // Plugged in by the application at start-up (error alerts), and by the casting and
    // torrent layers, which sit above playback.
    void setAlertSink(AlertSink sink) { m_c.alertSink = std::move(sink); }
    void setTorrentOperations(TorrentOperations operations) { m_c.torrent = std::move(operations); }
    void setPlayerDevicesSource(DeviceListSource source);

    // Opening.
    bool addPlayerWithURL(const QUrl& url);
    void addPlayerWithItem(const ItemPtr& item);
    void addPlayerWithItem(const ItemPtr& item, const PlayerPtr& player);
    void addPlayerWithFile(const std::shared_ptr<QVFileProtocol>& file, const PlayerPtr& player);
    void addPlayerWithAsyncFile(const std::shared_ptr<QVAsyncFile>& file);

    // Players whose session has started, and their records.
    QList<PlayerPtr> players() const { return m_players; }
    // Every window of the controller: those above, and those still opening (their file
    // being resolved or identified, their content on its way).
    QList<PlayerPtr> allPlayers() const;
    bool isPlayerPlaying(const PlayerPtr& player) const;
    InfoPtr infoWithPlayer(const PlayerPtr& player) const;
    InfoPtr infoWithPlayerDevice(const DevicePtr& device) const;
    static const void* infoKeyWithPlayer(const PlayerPtr& player) { return player.get(); }
    DeviceList playerDevices() const { return m_playerDevices; }

    // Closing. At quit every player closes as its window would; `devicesStopped`, when
    // given, runs once every remote device that played a session has answered its Stop
    // (at once when none played). From then on the controller makes no window and opens
    // nothing.
    void applicationWillTerminate();
    void applicationWillTerminate(std::function<void()> devicesStopped);
    // The quit waited long enough: sessions whose device has not answered its Stop let the
    // device go (a later answer finds nothing to hand back), so that neither outlives the wait.
    void abandonDevicesStillStopping();
    void removePlayer(const PlayerPtr& player);
    void removeAllPlayers();
    void replaceItemInPlayer(const PlayerPtr& player, const ItemPtr& item);

    // QVPlayerDelegate.
    void playerDidChangeState(const PlayerPtr& player, QVPlayerState state) override;
    void playerDidFailWithError(const PlayerPtr& player, const std::optional<platform::Error>& error) override;
    void playerDidFailToLoadSubtitlesWithError(const PlayerPtr& player, const platform::Error& error) override;
    void playerDidTogglePlaybackState(const PlayerPtr& player) override;
    void playerDidToggleRightTimeDisplayMode(const PlayerPtr& player) override;
    void playerDidIncreasePlaybackRate(const PlayerPtr& player) override;
    void playerDidDecreasePlaybackRate(const PlayerPtr& player) override;
    void playerDidUpdateVideoSize(const PlayerPtr& player, const QSizeF& size) override;
    void playerDidBeginSeeking(const PlayerPtr& player) override;
    void playerDidEndSeeking(const PlayerPtr& player) override;
    void playerDidSeekToValue(const PlayerPtr& player, double value) override;
    void playerDidJumpBySeconds(const PlayerPtr& player, double seconds) override;
    void playerDidUpdateDuration(const PlayerPtr& player, double duration) override;
    void playerDidUpdateTime(const PlayerPtr& player, double time) override;
    void playerDidIncreaseSubtitlesDelay(const PlayerPtr& player) override;
    void playerDidDecreaseSubtitlesDelay(const PlayerPtr& player) override;
    void playerDidChangeVolumeToValue(const PlayerPtr& player, double value) override;
    void playerDidSelectTrack(const PlayerPtr& player, const std::shared_ptr<QVTrackProtocol>& track) override;
    void playerDidSelectItem(const PlayerPtr& player, const ItemPtr& item) override;
    void playerWillClose(const PlayerPtr& player) override;
    void playerDidClose(const PlayerPtr& player) override;
    void playerDidSelectDevice(const PlayerPtr& player, const std::shared_ptr<QVDevice>& device) override;
    void playerDidPrerollMedia(const PlayerPtr& player, const std::shared_ptr<QVMedia>& probed) override;

    // QVPlayerDeviceDelegate.
    void playerDeviceDidPlay(const DevicePtr& device) override;
    void playerDeviceDidPause(const DevicePtr& device) override;
    void playerDeviceDidStop(const DevicePtr& device, const std::optional<platform::Error>& error) override;
    void playerDeviceDidUpdateDuration(const DevicePtr& device, double duration) override;
    void playerDeviceDidUpdateCurrentTime(const DevicePtr& device, double time) override;
    void playerDeviceDidChangeVolume(const DevicePtr& device, float volume) override;
    void playerDeviceDidReceiveMessage(const DevicePtr& device, const QString& message) override;

    // Opening steps.
    PlayerPtr instantiatePlayer();
    void contentURLsWithInfo(const InfoPtr& info, const QVPlayableItem::URLsCompletion& completion);
    void chooseURLWithInfo(const InfoPtr& info, const QList<QUrl>& values,
                           const std::function<void(const std::optional<QUrl>& url)>& completion);
    void prepareSubtitlesAndPlayWithInfo(const InfoPtr& info, const QUrl& contentURL);
    void subtitlesWithInfo(const InfoPtr& info, const QUrl& contentURL, const SubtitlesCompletion& completion);
    void searchSubtitlesWithItem(const ItemPtr& item, const SubtitlesCompletion& completion);
    void startPlayingWithInfo(const InfoPtr& info, const QUrl& contentURL, const SubtitlesList& subtitles);
    void startPlayingWithInfo(const InfoPtr& info);
    void initialPlaybackTimeWithInfo(const InfoPtr& info, const std::function<void(double time)>& completion);
    void showFatalErrorWithPlayer(const PlayerPtr& player, const std::optional<QUrl>& contentURL,
                                  const platform::Error& error);
    void showFatalErrorWithPlayerMedia(const PlayerPtr& player, const std::shared_ptr<QVMedia>& media,
                                       const platform::Error& error);
    // The item's title and subtitle, when it answers them with non-empty texts.
    static std::pair<std::optional<QString>, std::optional<QString>> titleWithItem(const ItemPtr& item);

    // Subtitles and tracks.
    // Renames equal titles "T (1)", "T (2)", ... in list order.
    static void ensureUniqueTitles(const SubtitlesList& subtitles);
    // A QVSubtitles titled "Disabled".
    static std::shared_ptr<QVSubtitles> disabledSubtitles();
    TrackList trackArrayBySortingTracks(const TrackList& tracks) const;
    TrackList trackArrayBySortingTracks(const TrackList& tracks, const QStringList& languages) const;
    QStringList preferredLanguagesForSorting() const;
    static std::optional<qsizetype> indexOfLanguage(const QString& language, const QStringList& preferredLanguages);

    // States, rates and seeks.
    void changePlaybackRateWithPlayer(const PlayerPtr& player, bool increase);
    void updatePlaybackRate(double rate, const InfoPtr& info, const PlayerPtr& player);
    void playbackRateTick(const InfoPtr& info);
    void finishPlaybackRateTimerWithInfo(const InfoPtr& info);

    // Times, texts and positions.
    void calculateEstimatedEndWithInfo(const InfoPtr& info);
    void updateDurationWithInfo(const InfoPtr& info, double duration);
    void updateCurrentTimeWithInfo(const InfoPtr& info, double currentTime);
    void updateDisplayedTimeWithInfo(const InfoPtr& info);
    static QString stringWithTimeInterval(double seconds);
    void savePositionIfNeededWithInfo(const InfoPtr& info, QVPositionSaveTrigger trigger);
    // Where the content ends before its credits, from the last captions' end (e <= 0
    // when none): e, else duration x 0.92 above an hour, else x 0.985.
    static double estimatedEndWithDuration(double duration, double lastCaptionEnd);

    // Tracks, delay, sizes, messages, sleep text.
    void playerDidSelectSubtitles(const PlayerPtr& player, const std::shared_ptr<QVSubtitles>& subtitles);
    void updateSubtitlesDelayWithPlayer(const PlayerPtr& player, double delta);
    void showSubtitlesDelay(double delay, const PlayerPtr& player);
    static void applySettingsToSubtitlesStyle(QVSubtitlesStyle& style);
    void updateSubtitlesInAllPlayers();
    // Negative: the default 3 s; 0 keeps the text until another replaces it.
    void showCornerText(const QString& text, const PlayerPtr& player, double duration);
    void clearCornerTextWithPlayer(const PlayerPtr& player);
    // `format` holds one "%@" for the error's description; empty shows the description.
    void showNonFatalErrorWithPlayer(const PlayerPtr& player, const QString& format, const platform::Error& error);
    void updateTimeUntilSleepInPlayers();
    void sleepTimerTick();

    // Notification handlers (registered at creation, for any sender).
    void devicesManagerDidAddDevice(const platform::Notification& notification);
    void devicesManagerDidRemoveDevice(const platform::Notification& notification);
    void sleepManagerDidScheduleSleep(const platform::Notification& notification);
    void sleepManagerDidCancelScheduledSleep(const platform::Notification& notification);
    void videoAdjustmentsChanged(const platform::Notification& notification);
    void settingChanged(const platform::Notification& notification);

    // Devices.
    void updatePlayerDevices(const DeviceList& devices);
    void playerDidSelectPlayerDevice(const PlayerPtr& player, const DevicePtr& device);
    void removePlayerDeviceWithInfo(const InfoPtr& info, const std::function<void()>& completion);
    void removePlayerDeviceWithInfo(const InfoPtr& info);
    void resumePlaybackInPlayerWithInfo(const InfoPtr& info);
    void showDeviceError(const platform::Error& error, const InfoPtr& info, const DevicePtr& device);
    void showDeviceError(const platform::Error& error, const QString& format, const InfoPtr& info,
                         const DevicePtr& device);

    // The deepest nesting of "quenvo" URLs followed; one more is refused.
    static constexpr int MaximumURLNesting = 8;

private:
    struct Token {};

public:
    QVPlayersController(Token, Collaborators collaborators);

private:
    void observeNotifications();
    bool addPlayerWithURL(const QUrl& url, int depth);
    bool addPlayerWithQuenvoURL(const QUrl& url, int depth);
    // `startsInTurn`: the player made joins the start turns (below).
    void addPlayerWithItem(const ItemPtr& item, const PlayerPtr& player, const std::shared_ptr<QVPendingProbe>& probe,
                           bool startsInTurn = false);
    // Whether `player` must wait for its start turn; `start` then runs when it comes.
    [[nodiscard]] bool waitsForStartTurn(const PlayerPtr& player, std::function<void()> start);
    // Drops the turns of players that started or went, and lets the first waiting one start.
    void advanceStartTurns(const PlayerPtr& started = nullptr);
    void startProvisionally(const InfoPtr& info, const QUrl& contentURL, const SubtitlesList& subtitles);
    // A file's window and engine started while it is identified, and the item that came
    // before they were made.
    struct EarlyStart {
        bool started = false;    // the identification is on its way
        bool madePlayer = false; // a window was made ahead
        std::weak_ptr<QVPlayer> player;
        bool answered = false;
        ItemPtr item;
    };
    void openAfterEarlyStart(EarlyStart& early, const ItemPtr& item, const std::shared_ptr<QVPendingProbe>& probe);
    // Whether nothing else plays, opens or waits to open.
    [[nodiscard]] bool opensAlone() const;
    // The window of a local file and its engine, started while the file is identified:
    // the file stands for the item until then. Null when no window is made.
    PlayerPtr startWhileIdentifying(const std::shared_ptr<QVFileProtocol>& file, const std::shared_ptr<QVPendingProbe>& probe);
    // What the record that `player` had while its file was identified hands on to `info`,
    // the record of the item the file turned out to be.
    void takeOverEarlyStart(const InfoPtr& info, const PlayerPtr& player);
    void playOnly(const PlayerPtr& player, const QUrl& contentURL);
    void openTurnsInOrder();
    [[nodiscard]] std::shared_ptr<QVPendingProbe> probeOfFile(const QUrl& url) const;
    void letEngineAnswerProbe(const InfoPtr& info, const std::shared_ptr<QVPendingProbe>& probe);
    void giveMediaToPlayer(const InfoPtr& info, const PlayerPtr& player);
    void didProbeMedia(const InfoPtr& info, const std::shared_ptr<QVMedia>& media, const SubtitlesList& subtitles,
                       const std::shared_ptr<QVMedia>& parsed, const std::optional<platform::Error>& error);
    // After a probe that ran past its bound: when the engine started ahead of it has opened
    // the media, the session goes on with that engine and the media as it is known (true).
    bool goOnWithEngineStartedAhead(const InfoPtr& info, const PlayerPtr& player, const SubtitlesList& subtitles);
    // After a probe that ran past its bound before an engine had opened a local file: the
    // engine (started now when none was started ahead) opens it, and the session goes on
    // once it has, or tells `refusal` when it fails or stays silent for engineOpenWait.
    // False when there is no engine to ask (the one started ahead failed).
    bool leaveMediaToEngine(const InfoPtr& info, const PlayerPtr& player, const QUrl& contentURL,
                            const SubtitlesList& subtitles, const platform::Error& refusal);
    // Whether the engine that `info` waits for (above) has opened its media: the session
    // went on or ended.
    bool endEngineWait(const InfoPtr& info, const PlayerPtr& player, bool failed);
    void continueWithContentURLs(const InfoPtr& info, const QList<QUrl>& urls,
                                 const std::optional<platform::Error>& error);
    void loadSubtitleFiles(const QList<QUrl>& urls, const SubtitlesCompletion& completion);
    void arrangeTracksOfMedia(QVMedia& media, const SubtitlesList& external) const;
    void actOnState(const InfoPtr& info, const PlayerPtr& player, QVPlayerState state);
    void seekToInitialTime(const InfoPtr& info, const PlayerPtr& player);
    void performSliderSeek(const InfoPtr& info, const PlayerPtr& player, double value);
    void showAlert(const std::optional<QString>& title, const QString& message);
    void playWithDevice(const InfoPtr& info, const PlayerPtr& player, const DevicePtr& device);
    void toggleDevicePlayback(const InfoPtr& info);
    void stopDeviceOfLeavingSession(const InfoPtr& info);
    void deviceOfLeavingSessionStopped(const InfoPtr& info);
    QVSleepManager& sleepManager() const;
    QVDatabase& database() const;

    Collaborators m_c;
    std::weak_ptr<QVPlayersControllerDelegate> m_delegate;
    QList<PlayerPtr> m_players;
    std::map<const void*, InfoPtr> m_playerInfos;
    // The program quits: no window is made any more.
    bool m_terminating = false;
    DeviceList m_playerDevices;
    std::map<const void*, std::pair<PlayerPtr, std::shared_ptr<QVAsyncFile>>> m_pendingPlayers;
    // Files given without a player, in the order given: each opens (its player is made)
    // once it is identified and every file given before it has opened.
    struct OpeningTurn {
        bool ready = false;
        std::function<void()> open; // empty: nothing to open
    };
    std::deque<std::shared_ptr<OpeningTurn>> m_openingTurns;
    // Their players, in the order made, until each starts: a session starts (and closes
    // the others) only once those made before it have started or gone, so that the last
    // file given is the one left playing, however fast each one's steps answer.
    struct StartTurn {
        std::weak_ptr<QVPlayer> player;
        std::function<void()> start; // set while the player waits
    };
    std::deque<StartTurn> m_startTurns;
    std::shared_ptr<QVSubtitlesSearcher> m_subtitlesSearcher;
    std::unique_ptr<QTimer> m_sleepTimerTicker;
    std::map<const void*, std::unique_ptr<QTimer>> m_cornerTextTimers;
    QList<platform::NotificationCenter::ObserverToken> m_observers;
    // Sessions whose window went while a device played them, until the device's Stop is
    // answered; and who waits for that.
    QList<InfoPtr> m_sessionsStoppingDevices;
    QList<std::function<void()>> m_devicesStoppedCompletions;
};
