#pragma once
// A player window without a window: it hosts a real engine, a fresh one for every
// media: the VLC engine started with "--vout=dummy" and "--aout=dummy" (the default),
// the GStreamer engine with its audio into a clocked fakesink, or whichever of the two
// the window's rule picks for the media (Chosen). It reports every
// text and command the players controller sends to an optional observer. For tests
// and qvopen. Main thread only.

#include "playback/QVPlayer.h"

#include <QStringList>

#include <functional>
#include <memory>

class QVPlayerRenderer;
class QVVLCPlayer;

namespace qvtest {

class HeadlessPlayer : public QVPlayer, public std::enable_shared_from_this<HeadlessPlayer> {
public:
    // Receives (command, text) for every call ("play", "cornerText", "leftTime", ...).
    using Observer = std::function<void(const QString& call, const QString& text)>;

    enum class Engine { VLC, GStreamer, Chosen };

    explicit HeadlessPlayer(Engine kind = Engine::VLC);
    ~HeadlessPlayer() override;

    void setObserver(Observer observer) { m_observer = std::move(observer); }
    // The VLC engine, null while the other one plays.
    QVVLCPlayer* engine() const;
    // How many engines this player has made, and how many of them were asked to play.
    int enginesMade = 0;
    int enginesPlayed = 0;
    QVPlayerRenderer* renderer() const { return m_engine.get(); }
    QStringList cornerTexts;
    int closeCount = 0;

    void setSubtitlesDelay(double seconds) override;
    void setVideoSize(const QSizeF&) override {}
    void updateActiveAudio() override;
    void updateActiveSubtitles() override;
    void play() override;
    void pause() override;
    void close() override;
    void didFinishPlaying() override { note(QStringLiteral("didFinishPlaying")); }
    void setPlayButtonType(QVPlayButtonType type) override { note(QStringLiteral("button"), QString::number(type)); }
    void setRateControlsHidden(bool) override {}
    void setTitle(const std::optional<QString>& title, const std::optional<QString>&) override;
    void setLeftTimeText(const std::optional<QString>& text) override { note(QStringLiteral("leftTime"), text.value_or(QString())); }
    void setRightTimeText(const std::optional<QString>&) override {}
    void setLeftPlaybackRateText(const std::optional<QString>&) override {}
    void setRightPlaybackRateText(const std::optional<QString>&) override {}
    void setTimeProgressValue(double) override {}
    void seekToValue(double value, double time, const ErrorCompletion& completion) override;
    bool setPlaybackRate(double rate) override;
    void setOverlayText(const QString&) override {}
    void setCornerText(const std::optional<QString>& text) override;
    void setSleepTimerText(const QString&) override {}
    // Takes the first choice.
    void showChooserWithItems(const QVariantList& items, const ChooserCompletion& completion) override;
    void setNextItemInQueue(const std::shared_ptr<QVItem>&) override {}

    std::shared_ptr<QVMedia> media() const override { return m_media; }
    void setMedia(const std::shared_ptr<QVMedia>& media) override;
    std::optional<double> openedMediaLength() const override;
    void mediaDidUpdate() override;
    std::shared_ptr<QVVideoAdjustments> videoAdjustments() const override { return m_adjustments; }
    void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) override;
    std::shared_ptr<QVSubtitlesStyle> subtitlesStyle() const override { return m_style; }
    void setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>& style) override { m_style = style; }
    QList<std::shared_ptr<QVPlayerDevice>> availablePlayerDevices() const override { return m_devices; }
    void setAvailablePlayerDevices(const QList<std::shared_ptr<QVPlayerDevice>>& devices) override { m_devices = devices; }
    std::weak_ptr<QVPlayerDelegate> playerDelegate() const override { return m_delegate; }
    void setPlayerDelegate(const std::weak_ptr<QVPlayerDelegate>& delegate) override { m_delegate = delegate; }

private:
    void note(const QString& call, const QString& text = {});

    Engine m_kind;
    bool m_enginePlayed = false;
    std::unique_ptr<QVPlayerRenderer> m_engine;
    std::shared_ptr<QVMedia> m_media;
    std::shared_ptr<QVVideoAdjustments> m_adjustments;
    std::shared_ptr<QVSubtitlesStyle> m_style;
    QList<std::shared_ptr<QVPlayerDevice>> m_devices;
    std::weak_ptr<QVPlayerDelegate> m_delegate;
    Observer m_observer;
};

} // namespace qvtest
