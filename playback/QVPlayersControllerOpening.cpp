// Opening media: URL kinds, torrents, files, items, content URLs and the choice among them.

#include "playback/QVPlayersController.h"

#include "playback/QVMedia.h"
#include "playback/QVPendingProbe.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersControllerSupport.h"
#include "playback/QVVideoAdjustments.h"

#include "catalogue/QVDatabase.h"
#include "catalogue/QVImdbParser.h"
#include "catalogue/QVTabularItem.h"
#include "core/ErrorQV.h"
#include "core/QVLog.h"
#include "libraries/QVAsyncFile.h"
#include "libraries/QVFilesystemFile.h"
#include "libraries/QVURLFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "subtitles/QVSubtitlesStyle.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

using namespace QVPlayersControllerSupport;

// Turns a URL, file or catalogue item into a player window with a session record, then finds the
// content URL to play. Links are unwrapped and sorted into torrents, local files and remote files;
// files are identified into items, and the paths meet in addPlayerWithItem, which builds the
// record and asks for content URLs. Windows waiting for an asynchronous file sit in
// m_pendingPlayers until their item opens or fails. Two queues keep files given together in order:
// m_openingTurns for opening windows and m_startTurns for starting playback. Tables are changed on
// the main thread, so completions that may arrive elsewhere are sent there first.
bool QVPlayersController::addPlayerWithURL(const QUrl& url) {
    return addPlayerWithURL(url, 0);
}

// Returns false only for a link that is refused. True means that opening has begun, and later
// failures are shown to the user instead of being returned.
bool QVPlayersController::addPlayerWithURL(const QUrl& url, int depth) {
    if (url.scheme().toLower() == QLatin1StringView("quenvo"))
        return addPlayerWithQuenvoURL(url, depth);
    // Both torrent hooks are optional. A URL they accept but give no file for falls through and is
    // tried as an ordinary file.
    if (m_c.torrent.supportsURL && m_c.torrent.torrentItemWithURL && m_c.torrent.supportsURL(url)) {
        if (const auto file = m_c.torrent.torrentItemWithURL(url)) {
            addPlayerWithAsyncFile(file);
            return true;
        }
    }
    std::shared_ptr<QVFileProtocol> file = QVFilesystemFile::fileWithFileURL(url);
    if (!file)
        file = QVURLFile::fileWithRemoteURL(url);
    addPlayerWithFile(file, nullptr);
    return true;
}

// A link may itself wrap a "quenvo" link; the nesting is bounded so that a long link
// cannot exhaust the stack.
bool QVPlayersController::addPlayerWithQuenvoURL(const QUrl& url, int depth) {
    if (url.host().toLower() != QLatin1StringView("play"))
        return false;
    // The count starts at 0, so with a limit of 3 the links at depths 0, 1 and 2 are unwrapped and
    // one at depth 3 is refused.
    if (depth >= MaximumURLNesting) {
        QVInfoLog(QString::fromUtf16(LogTag), QStringLiteral("refusing a link nested more than %1 levels"),
                  MaximumURLNesting);
        return false;
    }
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // The first "url" parameter that holds a valid address decides the result; empty or malformed
    // ones are skipped and the search goes on.
    for (const auto& [name, value] : items) {
        if (name.toLower() != QLatin1StringView("url") || value.isEmpty())
            continue;
        const QUrl inner(value, QUrl::StrictMode);
        if (!inner.isValid() || inner.isEmpty())
            continue;
        return addPlayerWithURL(inner, depth + 1);
    }
    return false;
}

void QVPlayersController::addPlayerWithAsyncFile(const std::shared_ptr<QVAsyncFile>& file) {
    const PlayerPtr player = instantiatePlayer();
    if (!player || !file)
        return; // no delegate makes windows
    // Entered before the file is asked, since this entry is what the answer checks to learn
    // whether the window is still waiting. It also holds the file until the item opens.
    m_pendingPlayers[infoKeyWithPlayer(player)] = {player, file};
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    std::weak_ptr<QVPlayer> weakPlayer = player;
    // Copied for the error text, so the completion need not hold the file that keeps it.
    const QUrl fileURL = file->fileURL();
    file->fileWithPlayer(player, [weakSelf, weakPlayer, fileURL](const std::shared_ptr<QVFileProtocol>& resolved,
                                                                 const std::optional<platform::Error>& error) {
        platform::DispatchQueue::main()->async([weakSelf, weakPlayer, fileURL, resolved, error] {
            auto self = weakSelf.lock();
            auto player = weakPlayer.lock();
            // A window closed meanwhile has left the pending table (and cancelled the file).
            if (!self || !player || !self->m_pendingPlayers.contains(infoKeyWithPlayer(player)))
                return;
            if (error || !resolved)
                self->showFatalErrorWithPlayer(player, fileURL, error ? *error : ErrorQV::qvErrorWithCode(QVErrorCodeNoContentURL));
            else
                self->addPlayerWithFile(resolved, player);
        });
    });
}

// Opens a file in one of three ways: in the window given, in a window made ahead while the file is
// identified, or in a new window when its turn comes.
void QVPlayersController::addPlayerWithFile(const std::shared_ptr<QVFileProtocol>& file, const PlayerPtr& given) {
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    // A local file is its own content: it is probed while it is being identified.
    const auto probe = file && file->URL().isLocalFile() ? probeOfFile(file->URL()) : nullptr;
    // Opened while nothing else plays or opens, its window and engine start while it is
    // identified: made once the identification is on its way (making a window takes a
    // while), they are where the identified item opens.
    const auto early = !given && probe && opensAlone() ? std::make_shared<EarlyStart>() : nullptr;
    std::weak_ptr<QVPlayer> weakPlayer = given;
    // A weak pointer is empty both when no window was given and when the given one has closed.
    // This flag tells them apart: the first case makes a new window, the second opens nothing.
    const bool hadPlayer = given != nullptr;
    // The identification or the wait's end, whichever comes first, opens the player; the
    // other then does nothing. Both run on the main thread. Files given at once are
    // identified side by side, but their players start in the order given.
    auto opened = std::make_shared<bool>(false);
    // Queued now, in the order the files are given, whatever the order in which their
    // identifications finish.
    const auto turn = hadPlayer || early ? nullptr : std::make_shared<OpeningTurn>();
    if (turn)
        m_openingTurns.push_back(turn);
    const auto open = [weakSelf, weakPlayer, hadPlayer, opened, probe, turn, early](const ItemPtr& item) {
        auto self = weakSelf.lock();
        auto player = weakPlayer.lock();
        // The flag is set by the first caller even if the controller is gone, so the later one
        // stops here.
        if (std::exchange(*opened, true) || !self)
            return;
        if (early) {
            self->openAfterEarlyStart(*early, item, probe);
            return;
        }
        const bool opens = item && (!hadPlayer || player);
        if (!turn) {
            if (opens)
                self->addPlayerWithItem(item, player, probe);
            return;
        }
        // Marked ready even when there is nothing to open; otherwise one file without an item
        // would hold back the files behind it.
        turn->ready = true;
        if (opens)
            turn->open = [weakSelf, item, probe] {
                if (auto self = weakSelf.lock())
                    self->addPlayerWithItem(item, nullptr, probe, true);
            };
        self->openTurnsInOrder();
    };
    // Limits how long identification can delay playback. When the time is up, the file opens as an
    // item made from the file itself, and a late identification is ignored.
    QTimer::singleShot(m_c.intervals.identifyWait, qApp, [open, opened, file] {
        if (*opened)
            return;
        QVInfoLog(QString::fromUtf16(LogTag), QStringLiteral("%1 was not identified in time; playing it as a file"),
                  file ? file->basename() : QString());
        open(file ? QVImdbParser::itemWithFile(file) : nullptr);
    });
    // This may answer before it returns. While started is still false, openAfterEarlyStart only
    // stores such an answer, and the lines below act on it.
    m_c.identifyFile(file, open);
    if (!early)
        return;
    early->started = true;
    // An identification that is already complete leaves nothing to gain from a window made ahead,
    // so the item opens in the usual way.
    if (early->answered) { // at once: as without a window ahead
        if (early->item)
            addPlayerWithItem(early->item, nullptr, probe);
        return;
    }
    const PlayerPtr player = startWhileIdentifying(file, probe);
    early->player = player;
    // Recorded apart from the weak pointer, so that a window that could not be made is not
    // mistaken for one closed by the user: the first still gets a new window, the second does not.
    early->madePlayer = player != nullptr;
}

void QVPlayersController::openAfterEarlyStart(EarlyStart& early, const ItemPtr& item,
                                              const std::shared_ptr<QVPendingProbe>& probe) {
    // The answer came from inside identifyFile, before any window was made; it is kept for the
    // caller, which opens the item itself.
    if (!early.started) {
        early.answered = true;
        early.item = item;
        return;
    }
    if (!item)
        return;
    if (!early.madePlayer)
        addPlayerWithItem(item, nullptr, probe);
    else if (const auto player = early.player.lock(); player && infoWithPlayer(player))
        addPlayerWithItem(item, player, probe);
    // A window made ahead and closed since (its record went with it, though something may
    // still hold the window's object): nothing opens.
}

// Files still waiting for their opening turn count too, although they have no window or record
// yet.
bool QVPlayersController::opensAlone() const {
    return m_players.isEmpty() && m_playerInfos.empty() && m_pendingPlayers.empty() && m_openingTurns.empty();
}

void QVPlayersController::openTurnsInOrder() {
    // If B is ready before A, B waits; when A becomes ready both open, A first, and the loop stops
    // at the next file that is not ready.
    while (!m_openingTurns.empty() && m_openingTurns.front()->ready) {
        const auto turn = m_openingTurns.front();
        // Removed before it is opened, so that a nested call cannot open the same turn twice.
        m_openingTurns.pop_front();
        if (turn->open)
            turn->open();
    }
}

// True means the start was kept and will be run later; false means the caller should start now,
// either because the player is first in line or because it has no turn.
bool QVPlayersController::waitsForStartTurn(const PlayerPtr& player, std::function<void()> start) {
    // Turns of closed windows are dropped first, otherwise the player could wait behind one that
    // will never start.
    advanceStartTurns();
    const auto turn = std::find_if(m_startTurns.begin(), m_startTurns.end(),
                                   [&](const StartTurn& t) { return t.player.lock() == player; });
    if (turn == m_startTurns.end() || turn == m_startTurns.begin())
        return false;
    turn->start = std::move(start);
    return true;
}

// Drops the turn of the player that has started, along with those whose window or record is gone,
// then releases the new first in line.
void QVPlayersController::advanceStartTurns(const PlayerPtr& started) {
    std::erase_if(m_startTurns, [&](const StartTurn& turn) {
        const auto player = turn.player.lock();
        return !player || player == started || !m_playerInfos.contains(infoKeyWithPlayer(player));
    });
    // The first player may not have asked to start yet. Nothing is run then: when it does ask,
    // waitsForStartTurn finds it at the front and lets it start directly.
    if (m_startTurns.empty() || !m_startTurns.front().start)
        return;
    // On a later turn of the event loop: this may run inside another player's start.
    platform::DispatchQueue::main()->async(std::exchange(m_startTurns.front().start, {}));
}

void QVPlayersController::addPlayerWithItem(const ItemPtr& item) {
    addPlayerWithItem(item, nullptr);
}

namespace {

// The item's playable item, else the first sub-item of a tabular item that has one.
struct PlayableChoice {
    // The item that will be played, which for a tabular item is the sub-item found and not the one
    // given.
    QVPlayersController::ItemPtr item;
    std::shared_ptr<QVPlayableItem> playable;
    // Set only when the choice came from a table, so that the session can list the table among its
    // parents.
    QVPlayersController::ItemPtr tabularParent;
};

PlayableChoice findPlayable(const QVPlayersController::ItemPtr& item) {
    if (const auto playable = QVItem::playableItemWithItem(item))
        return {item, playable, nullptr};
    const auto* tabular = dynamic_cast<const QVTabularItem*>(item.get());
    if (!tabular)
        return {};
    // Searched section by section, and by row within each: a playable row 4 of section 0 is chosen
    // before row 0 of section 1.
    for (qint64 section = 0; section < tabular->numberOfSections(); ++section) {
        for (qint64 row = 0; row < tabular->numberOfItemsInSection(section); ++row) {
            const auto sub = tabular->itemAtIndex(row, section);
            if (const auto playable = QVItem::playableItemWithItem(sub))
                return {sub, playable, item};
        }
    }
    return {};
}

} // namespace

void QVPlayersController::addPlayerWithItem(const ItemPtr& given, const PlayerPtr& givenPlayer) {
    addPlayerWithItem(given, givenPlayer, nullptr);
}

void QVPlayersController::addPlayerWithItem(const ItemPtr& given, const PlayerPtr& givenPlayer,
                                            const std::shared_ptr<QVPendingProbe>& probe, bool startsInTurn) {
    // Nothing opens during a quit, not even in a window made before it (closed by now).
    if (m_terminating)
        return;
    // Moves the file from the pending table to this call. It is later added to the record's
    // parentItems, which keeps it alive for the session now that the table no longer does.
    std::shared_ptr<QVAsyncFile> asyncFile;
    if (givenPlayer) {
        const auto pending = m_pendingPlayers.find(infoKeyWithPlayer(givenPlayer));
        if (pending != m_pendingPlayers.end()) {
            asyncFile = pending->second.second;
            m_pendingPlayers.erase(pending);
        }
    }
    const PlayableChoice choice = findPlayable(given);
    // Checked before a window is created, so an item without playable media shows an alert and
    // opens no new window; a window already given is closed.
    if (!choice.playable) {
        showAlert(localized(QStringLiteral("Could not find playable media")),
                  format(QStringLiteral("%@ does not contain any playable media."), {given ? given->title() : QString()}));
        if (givenPlayer)
            givenPlayer->close();
        return;
    }
    auto info = std::make_shared<QVPlayerInfo>();
    info->state = QVPlayerStateOpening;
    info->playbackRate = 1.0;
    info->savesPosition = QVDatabase::canSavePositionWithItem(choice.item);
    info->canMarkAsNewOrPlayed = QVDatabase::canMarkItemAsPlayedOrOpened(choice.item);
    info->item = choice.item;
    info->playableItem = choice.playable;
    info->pendingProbe = probe;
    if (choice.tabularParent)
        info->parentItems << QVariant::fromValue(choice.tabularParent);
    if (const auto parent = choice.item->parentItem()) {
        const auto subitems = QVItem::subitemsOfItem(parent).value_or(QVItem::ItemList{});
        const qsizetype at = subitems.indexOf(choice.item);
        // The queue is the siblings after the item: for A, B, C, D with B chosen, at is 1 and the
        // queue is C, D. For D, or an item not found (-1), it stays empty.
        if (at >= 0 && at + 1 < subitems.size())
            info->queue = subitems.mid(at + 1);
        info->parentItems << QVariant::fromValue(parent);
    }
    if (asyncFile)
        info->parentItems << QVariant::fromValue(std::shared_ptr<void>(asyncFile));
    const PlayerPtr player = givenPlayer ? givenPlayer : instantiatePlayer();
    if (!player)
        return; // no delegate makes windows
    info->player = player;
    if (givenPlayer)
        takeOverEarlyStart(info, player);
    // The turn is taken as the window opens, so playback starts in that order even if a later file
    // gets its content URL first.
    if (startsInTurn)
        m_startTurns.push_back({player, {}});
    const auto [title, subtitle] = titleWithItem(choice.item);
    player->setTitle(title, subtitle);
    // From here the window has a session. The record must be in the table before the URL answer
    // arrives, because the table is its lasting owner and the completion below holds it only
    // weakly.
    m_playerInfos[infoKeyWithPlayer(player)] = info;

    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    // Completions that may run on other threads hold the record weakly: its last owner
    // must let it go on the main thread.
    std::weak_ptr<QVPlayerInfo> weakInfo = info;
    contentURLsWithInfo(info, [weakSelf, weakInfo](const QList<QUrl>& urls, const std::optional<platform::Error>& error) {
        // Queued even if the answer is immediate, so the rest of the opening never runs inside
        // this method.
        platform::DispatchQueue::main()->async([weakSelf, weakInfo, urls, error] {
            auto self = weakSelf.lock();
            auto info = weakInfo.lock();
            if (self && info)
                self->continueWithContentURLs(info, urls, error);
        });
    });
}

void QVPlayersController::continueWithContentURLs(const InfoPtr& info, const QList<QUrl>& urls,
                                                  const std::optional<platform::Error>& error) {
    const PlayerPtr player = info->player;
    if (!player)
        return;
    // An empty list without an error is treated as a failure too, which leaves chooseURLWithInfo
    // with at least one URL.
    if (error || urls.isEmpty()) {
        showFatalErrorWithPlayer(player, std::nullopt, error ? *error : ErrorQV::qvErrorWithCode(QVErrorCodeNoContentURL));
        return;
    }
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    // The user may leave the chooser open for long, so the controller and window are checked again
    // once a choice is made.
    chooseURLWithInfo(info, urls, [weakSelf, info](const std::optional<QUrl>& url) {
        auto self = weakSelf.lock();
        const PlayerPtr player = info->player;
        if (!self || !player)
            return;
        QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("content URL %1"), url);
        // No URL means the chooser ended without a usable choice; the player is removed without an
        // error message.
        if (!url)
            self->removePlayer(player);
        else
            self->prepareSubtitlesAndPlayWithInfo(info, *url);
    });
}

void QVPlayersController::contentURLsWithInfo(const InfoPtr& info, const QVPlayableItem::URLsCompletion& completion) {
    QVItem::resolveItem(info->playableItem, info->player, completion);
}

void QVPlayersController::chooseURLWithInfo(const InfoPtr& info, const QList<QUrl>& values,
                                            const std::function<void(const std::optional<QUrl>& url)>& completion) {
    // A single URL needs no question, and the completion then runs before this method returns.
    // Otherwise it runs when the window's chooser answers.
    if (values.size() == 1) {
        completion(values.first());
        return;
    }
    QVariantList choices;
    for (const auto& url : values)
        choices << url;
    info->player->showChooserWithItems(choices, [completion](const QVariant& choice) {
        // A choice that is null or not a URL is passed on as no choice.
        if (choice.isNull() || !choice.canConvert<QUrl>())
            completion(std::nullopt);
        else
            completion(choice.toUrl());
    });
}

// Empty texts become nullopt, so the window can tell a missing title from one to display.
std::pair<std::optional<QString>, std::optional<QString>> QVPlayersController::titleWithItem(const ItemPtr& item) {
    std::optional<QString> title;
    std::optional<QString> subtitle;
    if (item && !item->title().isEmpty())
        title = item->title();
    if (item) {
        if (const auto text = item->subtitle(); text && !text->isEmpty())
            subtitle = text;
    }
    return {title, subtitle};
}

// Returns null during a quit, without a delegate, or when the delegate makes no window, so callers
// must check. The new window is set up here but enters no table; that is left to the caller.
QVPlayersController::PlayerPtr QVPlayersController::instantiatePlayer() {
    if (m_terminating)
        return nullptr;
    const auto delegate = m_delegate.lock();
    PlayerPtr player = delegate ? delegate->playerInstanceForController(*this) : nullptr;
    if (!player)
        return nullptr;
    // shared_from_this requires the controller to be owned by a shared_ptr already.
    player->setPlayerDelegate(std::weak_ptr<QVPlayerDelegate>(shared_from_this()));
    // The list as last reported; a window made later would otherwise show no devices until the
    // next update.
    player->setAvailablePlayerDevices(m_playerDevices);
    player->setVideoAdjustments(std::make_shared<QVVideoAdjustments>());
    // A separate copy for each window, so applying the settings does not change the default style.
    auto style = std::make_shared<QVSubtitlesStyle>(QVSubtitlesStyle::defaultStyle());
    applySettingsToSubtitlesStyle(*style);
    player->setSubtitlesStyle(style);
    return player;
}

void QVPlayersController::showFatalErrorWithPlayerMedia(const PlayerPtr& player, const std::shared_ptr<QVMedia>& media,
                                                        const platform::Error& error) {
    // Without media there is no address to name, and the message says "video" instead.
    showFatalErrorWithPlayer(player, media ? std::optional<QUrl>(media->contentURL()) : std::nullopt, error);
}

void QVPlayersController::showFatalErrorWithPlayer(const PlayerPtr& player, const std::optional<QUrl>& contentURL,
                                                   const platform::Error& error) {
    // The window stops waiting first, so an answer still on its way from its file finds no entry
    // and opens nothing.
    if (player)
        m_pendingPlayers.erase(infoKeyWithPlayer(player));
    // A cancelled opening is not a failure to report: the window closes without an alert.
    if (error.domain() == QVErrorDomain && error.code() == QVErrorCodeCancelled) {
        if (player)
            player->close();
        return;
    }
    QString what;
    if (contentURL && contentURL->isLocalFile())
        what = contentURL->toLocalFile();
    else if (contentURL && !contentURL->isEmpty())
        // The address as the user typed or saw it ("é<b>", not "%C3%A9%3Cb%3E"), its
        // password left out.
        what = QUrl::fromPercentEncoding(contentURL->toEncoded(QUrl::RemovePassword));
    else
        what = localized(QStringLiteral("video"));
    const auto info = player ? infoWithPlayer(player) : nullptr;
    // A session at 0 seconds counts as not yet opened, so its message says "Error opening" and its
    // window closes. One at 12.5 seconds gets "Error playing" and keeps its window.
    const bool playing = info && info->currentTime > 0;
    const QString message = format(playing ? QStringLiteral("Error playing %@: %@") : QStringLiteral("Error opening %@: %@"),
                                   {what, error.localizedDescription()});
    // The player goes first: an alert must never hang from a window about to close (it
    // would go with it, unseen).
    if (!playing && player)
        player->close();
    showAlert(std::nullopt, message);
}
