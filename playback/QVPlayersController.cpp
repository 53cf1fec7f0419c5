/*
 * Builds the playback controller, subscribes it to notifications and takes its sessions down
 * again. Creation fills in missing collaborators, makes the object, reads the device list and then
 * subscribes, and each handler runs on the main thread. Started windows are listed in m_players,
 * records are keyed by window address in m_playerInfos, and windows still waiting for a file sit
 * in m_pendingPlayers. A window closes in two steps: playerWillClose() saves, pauses and detaches
 * the record, then playerDidClose() drops it through removePlayer(). Starting one session goes
 * through playOnly(), which removes the other started ones.
 */
#include "playback/QVPlayersController.h"

#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersControllerSupport.h"
#include "playback/QVSleepManager.h"
#include "playback/QVVideoAdjustments.h"

#include "catalogue/QVDatabase.h"
#include "catalogue/QVImdbParser.h"
#include "core/QVLog.h"
#include "core/QVSettingsManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "libraries/QVAsyncFile.h"
#include "subtitlesearch/QVSubtitlesSearcher.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace {

QVPlayersController::Collaborators withDefaults(QVPlayersController::Collaborators c) {
    if (!c.identifyFile) {
        c.identifyFile = [](const std::shared_ptr<QVFileProtocol>& file,
                            std::function<void(const QVPlayersController::ItemPtr&)> done) {
            // One parser, made at the first identification, serves all later ones.
            static const auto parser = std::make_shared<QVImdbParser>();
            parser->parseFile(file, std::move(done));
        };
    }
    // Decided before parseMedia gets its default below. Tested afterwards, parseMedia would be set
    // in every case and the answer would come out false even for a caller who left both fields
    // empty.
    if (!c.engineAnswersProbe)
        c.engineAnswersProbe = !c.parseMedia;
    if (!c.parseMedia) {
        c.parseMedia = [](const std::shared_ptr<QVMedia>& media, QVMediaParser::Completion completion) {
            QVMediaParser::forPlayback().parseMedia(media, std::move(completion));
        };
    }
    if (!c.makeSearcher)
        c.makeSearcher = [] { return QVSubtitlesSearcher::searcher(); };
    if (!c.updateConfigIfNeeded)
        c.updateConfigIfNeeded = [](QVConfig::Completion completion) {
            QVConfig::updateConfigIfNeeded(std::move(completion));
        };
    if (!c.playerDevices)
        c.playerDevices = [] { return QVPlayersController::DeviceList{}; };
    if (!c.preferredLanguages)
        c.preferredLanguages = [] { return QLocale::system().uiLanguages(); };
    return c;
}

} // namespace

using namespace QVPlayersControllerSupport;

// call_once lets one caller build the controller while others that arrive at the same time wait
// for it. The static pointer holds a reference until the program's statics are destroyed.
const std::shared_ptr<QVPlayersController>& QVPlayersController::sharedController() {
    static std::once_flag once;
    static std::shared_ptr<QVPlayersController> shared;
    std::call_once(once, [] { shared = controllerWithCollaborators({}); });
    return shared;
}

// Subscribing can't happen in the constructor: weak_from_this() stays empty until make_shared has
// returned, so the handlers would hold a pointer that locks to nothing.
std::shared_ptr<QVPlayersController> QVPlayersController::controllerWithCollaborators(Collaborators collaborators) {
    auto controller = std::make_shared<QVPlayersController>(Token{}, std::move(collaborators));
    controller->updatePlayerDevices(controller->m_c.playerDevices());
    controller->observeNotifications();
    return controller;
}

QVPlayersController::QVPlayersController(Token, Collaborators collaborators)
    : m_c(withDefaults(std::move(collaborators))) {}

// The handlers' weak pointers no longer lock at this point, so a delivery still queued on the main
// thread does nothing. Players are removed last, while the tables that removePlayer() uses still
// exist.
QVPlayersController::~QVPlayersController() {
    for (auto token : m_observers)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    m_cornerTextTimers.clear();
    removeAllPlayers();
}

void QVPlayersController::observeNotifications() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    auto on = [&](QLatin1StringView name, void (QVPlayersController::*handler)(const platform::Notification&)) {
        // The observer holds the controller weakly, so a subscription doesn't keep it alive. A
        // notification posted from another thread is copied into the queued call, and the
        // controller is locked when that call runs, not when it is queued.
        m_observers << center.addObserver(QString(name), nullptr, [weakSelf, handler](const platform::Notification& n) {
            // A setting may change on any thread; the controller lives on the main thread.
            auto deliver = [weakSelf, handler, n] {
                if (auto self = weakSelf.lock())
                    ((*self).*handler)(n);
            };
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                deliver();
            else
                platform::DispatchQueue::main()->async(deliver);
        });
    };
    on(QVDevicesManagerDidAddDevice, &QVPlayersController::devicesManagerDidAddDevice);
    on(QVDevicesManagerDidRemoveDevice, &QVPlayersController::devicesManagerDidRemoveDevice);
    on(QVSleepManagerDidScheduleSleep, &QVPlayersController::sleepManagerDidScheduleSleep);
    on(QVSleepManagerDidCancelScheduledSleep, &QVPlayersController::sleepManagerDidCancelScheduledSleep);
    on(QVVideoAdjustmentsChangedNotification, &QVPlayersController::videoAdjustmentsChanged);
    on(QVSettingsDidChangeNotification, &QVPlayersController::settingChanged);
}

void QVPlayersController::devicesManagerDidAddDevice(const platform::Notification&) {
    updatePlayerDevices(m_c.playerDevices());
}

void QVPlayersController::devicesManagerDidRemoveDevice(const platform::Notification&) {
    updatePlayerDevices(m_c.playerDevices());
}

void QVPlayersController::sleepManagerDidScheduleSleep(const platform::Notification&) {
    // Shown at once because the ticker first fires a full interval later, one second by default.
    updateTimeUntilSleepInPlayers();
    // Assigning a new ticker destroys the previous one, so scheduling sleep again leaves a single
    // ticker running.
    m_sleepTimerTicker = std::make_unique<QTimer>();
    m_sleepTimerTicker->setInterval(m_c.intervals.sleepTimerTick);
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    QObject::connect(m_sleepTimerTicker.get(), &QTimer::timeout, [weakSelf] {
        if (auto self = weakSelf.lock())
            self->sleepTimerTick();
    });
    m_sleepTimerTicker->start();
}

void QVPlayersController::sleepManagerDidCancelScheduledSleep(const platform::Notification&) {
    // The ticker goes first, then the text is refreshed once more, as no further tick will do it.
    m_sleepTimerTicker.reset();
    updateTimeUntilSleepInPlayers();
}

// Each player has adjustments of its own: the one that owns the changed object gets it again.
void QVPlayersController::videoAdjustmentsChanged(const platform::Notification& notification) {
    for (const auto& [key, info] : m_playerInfos) {
        // A record whose window is closing has a null player and is passed over. The sender is
        // compared as an address and not dereferenced, which matters because a queued notification
        // may arrive after its sender has gone.
        const auto player = info->player;
        if (player && player->videoAdjustments() && player->videoAdjustments().get() == notification.sender) {
            player->setVideoAdjustments(player->videoAdjustments());
            break;
        }
    }
}

void QVPlayersController::settingChanged(const platform::Notification& notification) {
    if (notification.userInfo.value(QString(QVSettingsChangeName)).toString() == QLatin1StringView("subtitles-size"))
        updateSubtitlesInAllPlayers();
}

void QVPlayersController::setPlayerDevicesSource(DeviceListSource source) {
    // An empty source becomes one that returns an empty list, so m_c.playerDevices can be called
    // without a check; calling an empty std::function throws.
    m_c.playerDevices = source ? std::move(source) : [] { return DeviceList{}; };
    updatePlayerDevices(m_c.playerDevices());
}

QVSleepManager& QVPlayersController::sleepManager() const {
    return m_c.sleepManager ? *m_c.sleepManager : QVSleepManager::sharedManager();
}

QVDatabase& QVPlayersController::database() const {
    return m_c.database ? *m_c.database : *QVDatabase::sharedDatabase();
}

QVPlayersController::InfoPtr QVPlayersController::infoWithPlayer(const PlayerPtr& player) const {
    // The key is the window's address, so a record is still found after playerWillClose() has
    // cleared its player.
    const auto it = m_playerInfos.find(infoKeyWithPlayer(player));
    return it == m_playerInfos.end() ? nullptr : it->second;
}

bool QVPlayersController::isPlayerPlaying(const PlayerPtr& player) const {
    const auto info = infoWithPlayer(player);
    return info && info->isPlaying();
}

void QVPlayersController::showAlert(const std::optional<QString>& title, const QString& message) {
    QVInfoLog(QString::fromUtf16(LogTag), QStringLiteral("alert: %1 %2"), title, message);
    if (m_c.alertSink)
        m_c.alertSink(title, message);
}

// Closing

void QVPlayersController::playerWillClose(const PlayerPtr& player) {
    // First half of closing. The record stays in m_playerInfos, without its player, until
    // playerDidClose().
    sleepManager().stopPreventSleepWithObject(player);
    if (const auto info = infoWithPlayer(player)) {
        // Saved before the pause and while the record still has its player.
        savePositionIfNeededWithInfo(info, QVPositionSaveTriggerLeave);
        player->pause();
        // Completions still on their way check the record's player and do nothing once it is null.
        info->player = nullptr;
        stopDeviceOfLeavingSession(info);
    }
    const auto pending = m_pendingPlayers.find(infoKeyWithPlayer(player));
    if (pending != m_pendingPlayers.end()) {
        // The file is copied out and the entry erased before cancel(), so anything cancel() sets
        // off finds the player no longer pending.
        const auto file = pending->second.second;
        m_pendingPlayers.erase(pending);
        if (file)
            file->cancel();
    }
}

void QVPlayersController::playerDidClose(const PlayerPtr& player) {
    // When removePlayer() has already run for this window there is no record left, and the call
    // returns without effect.
    removePlayer(player);
}

// Removes a session without saving its position; playerWillClose() does that. The argument must
// not refer to the record's own player pointer or to an element of m_players, because both are
// cleared here while the reference is still in use.
void QVPlayersController::removePlayer(const PlayerPtr& player) {
    if (!player)
        return;
    const auto it = m_playerInfos.find(infoKeyWithPlayer(player));
    // A player without a record is left as it is, neither closed nor taken out of m_players.
    // removeAllPlayers() handles that case itself.
    if (it == m_playerInfos.end())
        return;
    // This copy keeps the record alive past the erase below.
    const InfoPtr info = it->second;
    sleepManager().stopPreventSleepWithObject(player);
    info->player = nullptr;
    info->playbackRateTimer.reset();
    stopDeviceOfLeavingSession(info);
    // Detached first, so that clearing the media, pausing and closing don't report back to this
    // controller.
    player->setPlayerDelegate({});
    player->setMedia(nullptr);
    player->pause();
    m_playerInfos.erase(it);
    m_players.removeAll(player);
    // The timers are keyed by address too, and a later window could be given the same one.
    m_cornerTextTimers.erase(infoKeyWithPlayer(player));
    player->close();
    // Sessions made later may have been waiting for this one to start or go.
    advanceStartTurns();
    if (auto delegate = m_delegate.lock())
        delegate->playersControllerDidRemovePlayer(*this, player);
}

// Started players come first, in their list order, then those known from records, then pending
// ones. A started player usually has a record as well, so duplicates are skipped.
QList<QVPlayersController::PlayerPtr> QVPlayersController::allPlayers() const {
    QList<PlayerPtr> all = m_players;
    const auto add = [&all](const PlayerPtr& player) {
        if (player && !all.contains(player))
            all.append(player);
    };
    for (const auto& [key, info] : m_playerInfos)
        add(info->player);
    for (const auto& [key, pending] : m_pendingPlayers)
        add(pending.first);
    return all;
}

void QVPlayersController::removeAllPlayers() {
    while (!m_players.isEmpty()) {
        // A copy, since removePlayer() takes a reference and drops the list element during the
        // call.
        const PlayerPtr player = m_players.first();
        const bool hadRecord = infoWithPlayer(player) != nullptr;
        removePlayer(player);
        // With A recorded and B not, removePlayer() closes A and takes it off the list, so
        // removeAll() returns 0 and A isn't closed twice. For B it returns early, removeAll()
        // returns 1 and B is closed here. Without this step B would stay first and the loop would
        // not end.
        if (m_players.removeAll(player) > 0 || !hadRecord)
            player->close();
    }
}

// One session plays at a time: as `player`'s starts, every other player is removed and
// closed, without the leave save (their positions stay as their time updates wrote them).
// A window that still waits for its torrent is not among them until its own start.
void QVPlayersController::playOnly(const PlayerPtr& player, const QUrl& contentURL) {
    if (m_players == QList<PlayerPtr>{player})
        return; // its start was provisional: the others are gone already
    // Taken out so that removeAllPlayers() spares it: with A and B listed and B starting, A alone
    // is removed and the list ends as B.
    m_players.removeAll(player);
    QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("%1 starts; closing %2 other players"), contentURL,
               m_players.size());
    removeAllPlayers();
    m_players = {player};
    advanceStartTurns(player);
}

void QVPlayersController::applicationWillTerminate() {
    applicationWillTerminate({});
}

void QVPlayersController::applicationWillTerminate(std::function<void()> devicesStopped) {
    // What opens during the quit (an identification, a file resolved) finds no window to
    // open in: one made now would outlive the program's windows.
    m_terminating = true;
    // A copy, so the loop holds even if closing changes m_players.
    const QList<PlayerPtr> players = m_players;
    for (const auto& player : players)
        playerWillClose(player);
    if (!devicesStopped)
        return;
    // Checked after the loop, because closing the players is what puts sessions on this list.
    if (m_sessionsStoppingDevices.isEmpty())
        devicesStopped();
    else
        m_devicesStoppedCompletions.append(std::move(devicesStopped));
}

void QVPlayersController::playerDidSelectItem(const PlayerPtr& player, const ItemPtr& item) {
    if (item) {
        replaceItemInPlayer(player, item);
        return;
    }
    // No item chosen: the planned next one is dropped and the current playback goes on.
    if (const auto info = infoWithPlayer(player))
        info->setNextItem(nullptr);
}

// Reuses the window for another item. The old position is saved before the media is cleared and
// before addPlayerWithItem() starts on the new item, while the record still describes the old one.
void QVPlayersController::replaceItemInPlayer(const PlayerPtr& player, const ItemPtr& item) {
    player->pause();
    if (const auto info = infoWithPlayer(player)) {
        savePositionIfNeededWithInfo(info, QVPositionSaveTriggerLeave);
        info->setNextItem(nullptr);
    }
    player->setMedia(nullptr);
    player->setTitle(std::nullopt, std::nullopt);
    addPlayerWithItem(item, player);
}

void QVPlayersController::playerDidUpdateVideoSize(const PlayerPtr& player, const QSizeF& size) {
    player->setVideoSize(size);
}
