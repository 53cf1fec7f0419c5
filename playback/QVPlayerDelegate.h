#pragma once
// What a player window reports of user commands, and what its engine reports of
// playback, always naming the window as the player. Called on the main thread.

#include "playback/QVPlayerState.h"

#include "platform/foundation/Error.h"

#include <QSizeF>

#include <memory>
#include <optional>

class QVDevice;
class QVItem;
class QVMedia;
class QVPlayer;
class QVTrackProtocol;

class QVPlayerDelegate {
public:
    using Player = std::shared_ptr<QVPlayer>;

    virtual ~QVPlayerDelegate() = default;

    virtual void playerDidChangeState(const Player& player, QVPlayerState state) = 0;
    virtual void playerDidFailWithError(const Player& player, const std::optional<platform::Error>& error) = 0;
    virtual void playerDidFailToLoadSubtitlesWithError(const Player& player, const platform::Error& error) = 0;
    virtual void playerDidTogglePlaybackState(const Player& player) = 0;
    virtual void playerDidToggleRightTimeDisplayMode(const Player& player) = 0;
    virtual void playerDidIncreasePlaybackRate(const Player& player) = 0;
    virtual void playerDidDecreasePlaybackRate(const Player& player) = 0;
    virtual void playerDidUpdateVideoSize(const Player& player, const QSizeF& size) = 0;
    virtual void playerDidBeginSeeking(const Player& player) = 0;
    virtual void playerDidEndSeeking(const Player& player) = 0;
    virtual void playerDidSeekToValue(const Player& player, double value) = 0;
    virtual void playerDidJumpBySeconds(const Player& player, double seconds) = 0;
    virtual void playerDidUpdateDuration(const Player& player, double duration) = 0;
    virtual void playerDidUpdateTime(const Player& player, double time) = 0;
    virtual void playerDidIncreaseSubtitlesDelay(const Player& player) = 0;
    virtual void playerDidDecreaseSubtitlesDelay(const Player& player) = 0;
    virtual void playerDidChangeVolumeToValue(const Player& player, double value) = 0;
    // An audio track or subtitles.
    virtual void playerDidSelectTrack(const Player& player, const std::shared_ptr<QVTrackProtocol>& track) = 0;
    // Null when the offer was dismissed.
    virtual void playerDidSelectItem(const Player& player, const std::shared_ptr<QVItem>& item) = 0;
    virtual void playerWillClose(const Player& player) = 0;
    virtual void playerDidClose(const Player& player) = 0;
    virtual void playerDidSelectDevice(const Player& player, const std::shared_ptr<QVDevice>& device) = 0;
    // The engine prerolled a media that was not probed yet (it has no tracks) and read from
    // it what the media parser's probe would: `probed` is a new media of the same content
    // URL, filled as the probe fills it, or null when the preroll cannot tell. An engine
    // that never reads it never calls this.
    virtual void playerDidPrerollMedia(const Player& player, const std::shared_ptr<QVMedia>& probed) {
        (void)player;
        (void)probed;
    }
};
