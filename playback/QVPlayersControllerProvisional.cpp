// The engine started while the probe runs. A local file is probed while it is being
// identified; when playback is due before the probe has answered, the window gets a
// media made of what is known already (the content URL, the side subtitles, the engine
// its container points to), and its engine gets ready meanwhile without playing. The
// probe's answer then either fills that same media in place (same engine: it starts at
// once) or replaces it (the window makes the other engine; the first one never played).
//
// When the engine started so is the second one, the probe of the file is held rather
// than run: the engine's preroll reads the very streams the probe would (the same
// demuxer on the same file), so a second pipeline decoding the same first frames would
// only compete with it. The preroll's answer stands for the probe's; the probe runs only
// when the preroll cannot tell (a stream it cannot read so, one it cannot decode), when
// the engine fails, or when the preroll is late.

#include "playback/QVPlayersController.h"

#include "playback/QVEngineChoice.h"
#include "playback/QVMedia.h"
#include "playback/QVMediaParser.h"
#include "playback/QVPendingProbe.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersControllerSupport.h"

#include "catalogue/QVDatabase.h"
#include "catalogue/QVImdbParser.h"
#include "catalogue/QVFileProtocol.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/gst/GstDiscovererProbe.h"

#include <QCoreApplication>
#include <QTimer>

using namespace QVPlayersControllerSupport;

void QVPlayersController::startProvisionally(const InfoPtr& info, const QUrl& contentURL, const SubtitlesList& subtitles) {
    const PlayerPtr player = info->player;
    if (!player)
        return;
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(contentURL);
    const auto [title, subtitle] = titleWithItem(info->item);
    media->setTitle(title);
    media->setSubtitle(subtitle);
    const QString container = QVMediaParser::containerTypeWithURL(contentURL);
    media->setContainerFormat(container);
    arrangeTracksOfMedia(*media, subtitles); // no tracks yet: "Disabled" and the side files
    media->setAVFoundationSupported(QVEngineChoice::secondEngineLikelyForContainer(container));
    // The engine's own first tracks until the probe says which: an index of -1 would
    // switch sound off, and turning it on again while the engine runs reconfigures it.
    media->setActiveVideoIndex(0);
    media->setActiveAudioIndex(0);
    QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("starting the engine of %1 while it is probed"), contentURL);
    info->provisionalMedia = media;
    info->media = media;
    playOnly(player, contentURL);
    player->setMedia(media);
    // Asked now, while the engine gets ready (the other windows are gone: nothing else
    // saves this item's position meanwhile), and used once the probe has told the duration.
    auto lookup = std::make_shared<QVSavedPositionLookup>();
    info->savedPosition = lookup;
    database().savedPositionWithItem(info->item, [lookup](const ItemPtr&, double position, double, double) {
        lookup->answer(position);
    });
}

QVPlayersController::PlayerPtr QVPlayersController::startWhileIdentifying(const std::shared_ptr<QVFileProtocol>& file,
                                                                           const std::shared_ptr<QVPendingProbe>& probe) {
    const ItemPtr item = QVImdbParser::itemWithFile(file);
    const auto playable = QVItem::playableItemWithItem(item);
    if (!playable)
        return nullptr;
    const PlayerPtr player = instantiatePlayer();
    if (!player)
        return nullptr; // no delegate makes windows
    // A record of the file as itself: it saves no position and marks nothing, and gives way
    // to the identified item's once that is known.
    auto info = std::make_shared<QVPlayerInfo>();
    info->state = QVPlayerStateOpening;
    info->playbackRate = 1.0;
    info->item = item;
    info->playableItem = playable;
    info->player = player;
    const auto [title, subtitle] = titleWithItem(item);
    player->setTitle(title, subtitle);
    m_playerInfos[infoKeyWithPlayer(player)] = info;
    startProvisionally(info, file->URL(), {});
    if (probe->isHeld())
        letEngineAnswerProbe(info, probe);
    return player;
}

void QVPlayersController::takeOverEarlyStart(const InfoPtr& info, const PlayerPtr& player) {
    const auto early = infoWithPlayer(player);
    if (!early || !early->provisionalMedia)
        return;
    // The engine's own progress goes on; what depends on the item (title, saved position,
    // marks, queue, subtitles) is the identified item's.
    info->provisionalMedia = early->provisionalMedia;
    info->provisionalEngineFailed = early->provisionalEngineFailed;
    info->heldProbe = early->heldProbe;
    info->media = early->media;
    info->state = early->state;
    const auto [title, subtitle] = titleWithItem(info->item);
    info->provisionalMedia->setTitle(title);
    info->provisionalMedia->setSubtitle(subtitle);
    auto lookup = std::make_shared<QVSavedPositionLookup>();
    info->savedPosition = lookup;
    database().savedPositionWithItem(info->item, [lookup](const ItemPtr&, double position, double, double) {
        lookup->answer(position);
    });
}

void QVPlayersController::giveMediaToPlayer(const InfoPtr& info, const PlayerPtr& player) {
    const auto provisional = std::exchange(info->provisionalMedia, nullptr);
    const bool failed = std::exchange(info->provisionalEngineFailed, false);
    if (provisional && !failed && player->media() == provisional &&
        QVEngineChoice::secondEngineSupportsMedia(*provisional) == QVEngineChoice::secondEngineSupportsMedia(*info->media)) {
        provisional->takeProbeOf(*info->media);
        info->media = provisional;
        player->mediaDidUpdate();
        // The start the engine's readiness was held back for.
        if (info->state == QVPlayerStateReadyToPlay)
            actOnState(info, player, QVPlayerStateReadyToPlay);
        return;
    }
    if (provisional) {
        QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("the probe of %1 chose the other engine"),
                   provisional->contentURL());
        info->state = QVPlayerStateOpening; // the new engine reports its readiness afresh
    }
    player->setMedia(info->media);
}

std::shared_ptr<QVPendingProbe> QVPlayersController::probeOfFile(const QUrl& url) const {
    if (m_c.engineAnswersProbe.value_or(false) && QVMediaParser::secondEngineMayAnswerFor(url)) {
        // Its engine will be made once the file is identified: its plugins load meanwhile.
        platform::gst::preloadPlaybackPluginsInBackground();
        return QVPendingProbe::hold(url, m_c.parseMedia);
    }
    return QVPendingProbe::start(url, m_c.parseMedia);
}

void QVPlayersController::letEngineAnswerProbe(const InfoPtr& info, const std::shared_ptr<QVPendingProbe>& probe) {
    const auto media = info->provisionalMedia;
    if (!media || !QVEngineChoice::secondEngineSupportsMedia(*media)) {
        probe->run(); // the engine started (if any) is libvlc's, whose preroll tells nothing
        return;
    }
    info->heldProbe = probe;
    const std::weak_ptr<QVPendingProbe> weakProbe = probe;
    QTimer::singleShot(m_c.intervals.engineAnswerWait, qApp, [weakProbe] {
        if (const auto probe = weakProbe.lock())
            probe->run(); // nothing once answered
    });
}

void QVPlayersController::playerDidPrerollMedia(const PlayerPtr& player, const std::shared_ptr<QVMedia>& probed) {
    const auto info = infoWithPlayer(player);
    const auto probe = info ? std::exchange(info->heldProbe, nullptr) : nullptr;
    if (!probe)
        return;
    // On a later turn: the engine is still inside its own report.
    platform::DispatchQueue::main()->async([probe, probed] {
        if (probed && probed->contentURL() == probe->url())
            probe->answer(probed);
        else
            probe->run();
    });
}
