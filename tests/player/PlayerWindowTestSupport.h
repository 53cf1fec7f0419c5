/*
 * Stands in for both neighbours of a player window: the engine it drives and the delegate it
 * reports to. FakeEngine plays nothing; it stores what it is given, counts or lists the commands,
 * and offers a plain widget, a red layer or no picture at all. RecordingWindowDelegate turns
 * reports into one ordered list of texts, so a test can act on the window and compare the whole
 * list. The state is public, so tests can also preset what the engine answers.
 */
#pragma once
// A scripted engine and a recording delegate for the player window tests. Main
// thread only.

#include "playback/QVPlayerRenderer.h"
#include "playback/QVRenderLayer.h"
#include "tests/support/SilentPlayer.h"

#include <QList>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class FakeLayer : public QVRenderLayer {
public:
    // Counts the draw requests, so a test can tell whether the layer was painted and how often.
    int draws = 0;
    void drawInContext(QPainter& painter) override {
        ++draws;
        // Only the frame's size is used, not its position: a 100x50 frame at (40, 30) fills (0, 0,
        // 100, 50). The painter's origin is therefore taken as the layer's corner.
        painter.fillRect(QRectF(QPointF(0, 0), frame().size()), Qt::red);
    }
};

// An engine without playback: setters store their value unchecked and getters return it, and
// nothing is reported to the delegate. The Picture chosen at construction fixes which of view()
// and layer() is non-null; with None both are null.
class FakeEngine : public QVPlayerRenderer {
public:
    enum class Picture { View, Layer, None };
    explicit FakeEngine(Picture picture = Picture::View) : m_picture(picture) {
        if (picture == Picture::View)
            m_view = new QWidget;
        if (picture == Picture::Layer)
            m_layer = std::make_unique<FakeLayer>();
    }
    // The hook runs before the delete, so it can still inspect view(). If the widget was already
    // destroyed, for example by a parent widget, the QPointer is null and deleting it does
    // nothing.
    ~FakeEngine() override {
        if (onRelease)
            onRelease();
        delete m_view.data();
    }

    std::function<void()> onRelease; // called as the engine goes, its view still there

    int plays = 0, pauses = 0;
    QList<double> seeks;
    QList<bool> mutedChanges;
    QList<std::shared_ptr<QVSubtitles>> loadedSubtitles;
    float m_volume = 1, m_rate = 1;
    bool m_muted = false, m_seeking = false;
    double m_delay = 0, m_scale = 1;
    std::shared_ptr<QVMedia> m_media;
    std::shared_ptr<QVVideoAdjustments> m_adjustments;
    std::shared_ptr<QVSubtitlesStyle> m_style;
    // Held weakly, so the engine keeps neither its player nor its delegate alive.
    std::weak_ptr<QVPlayer> m_player;
    std::weak_ptr<QVPlayerDelegate> m_delegate;

    void play() override { ++plays; }
    void pause() override { ++pauses; }
    // Both ends count as playable: 0 and 2 pass, 2.1 and -1 do not, and NaN fails both
    // comparisons.
    bool canPlayAtRate(float rate) const override { return rate >= 0 && rate <= 2; }
    // Completes before returning and reports no error, so a caller's completion runs inside its
    // own call to seekToTime. An empty completion is skipped, because calling an empty
    // std::function throws.
    void seekToTime(double seconds, const ErrorCompletion& completion) override {
        seeks.append(seconds);
        if (completion)
            completion(std::nullopt);
    }
    void updateActiveAudio() override {}
    void loadSubtitles(const std::shared_ptr<QVSubtitles>& subtitles) override { loadedSubtitles.append(subtitles); }
    std::shared_ptr<QVMedia> media() const override { return m_media; }
    void setMedia(const std::shared_ptr<QVMedia>& media) override { m_media = media; }
    std::shared_ptr<QVVideoAdjustments> videoAdjustments() const override { return m_adjustments; }
    void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& a) override { m_adjustments = a; }
    std::shared_ptr<QVSubtitlesStyle> subtitlesStyle() const override { return m_style; }
    void setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>& style) override { m_style = style; }
    bool isSeeking() const override { return m_seeking; }
    void setSeeking(bool seeking) override { m_seeking = seeking; }
    float rate() const override { return m_rate; }
    // Does not consult canPlayAtRate: a rate of 3 is stored and read back as 3.
    void setRate(float rate) override { m_rate = rate; }
    float volume() const override { return m_volume; }
    void setVolume(float volume) override { m_volume = volume; }
    bool isMuted() const override { return m_muted; }
    void setMuted(bool muted) override {
        m_muted = muted;
        // Appended even when the value is unchanged, so setting true twice leaves two entries.
        mutedChanges.append(muted);
    }
    double subtitlesDelay() const override { return m_delay; }
    void setSubtitlesDelay(double seconds) override { m_delay = seconds; }
    double backingScaleFactor() const override { return m_scale; }
    void setBackingScaleFactor(double factor) override { m_scale = factor; }
    std::weak_ptr<QVPlayer> playerInstance() const override { return m_player; }
    void setPlayerInstance(const std::weak_ptr<QVPlayer>& player) override { m_player = player; }
    std::weak_ptr<QVPlayerDelegate> delegate() const override { return m_delegate; }
    void setDelegate(const std::weak_ptr<QVPlayerDelegate>& delegate) override { m_delegate = delegate; }
    QVRenderLayer* layer() const override { return m_layer.get(); }
    QWidget* view() const override { return m_view.data(); }

private:
    Picture m_picture;
    // A QPointer, because a widget placed under a parent is deleted with that parent, and the
    // engine must notice this to avoid a second delete.
    QPointer<QWidget> m_view;
    std::unique_ptr<FakeLayer> m_layer;
};

// Records the window's reports as short texts ("jump 10", "toggle", ...).
class RecordingWindowDelegate : public qvtest::SilentPlayerDelegate {
public:
    // Holds the reports in order of arrival. Comparing the whole list also proves that nothing
    // else with a text here was reported.
    QStringList calls;
    std::shared_ptr<QVTrackProtocol> selectedTrack;
    std::shared_ptr<QVItem> selectedItem;
    // Tells a report of a null item from no report at all; selectedItem is null in both cases.
    bool itemSelected = false;

    void playerDidTogglePlaybackState(const Player&) override { calls.append(QStringLiteral("toggle")); }
    void playerDidToggleRightTimeDisplayMode(const Player&) override { calls.append(QStringLiteral("right time")); }
    void playerDidIncreasePlaybackRate(const Player&) override { calls.append(QStringLiteral("rate up")); }
    void playerDidDecreasePlaybackRate(const Player&) override { calls.append(QStringLiteral("rate down")); }
    void playerDidBeginSeeking(const Player&) override { calls.append(QStringLiteral("begin")); }
    void playerDidEndSeeking(const Player&) override { calls.append(QStringLiteral("end")); }
    // The target value is dropped, so a test can check that a seek happened but not where to.
    void playerDidSeekToValue(const Player&, double) override { calls.append(QStringLiteral("seek")); }
    // QString::arg writes a double in its shortest general form, so 10.0 gives "jump 10" and -2.5
    // gives "jump -2.5".
    void playerDidJumpBySeconds(const Player&, double s) override { calls.append(QStringLiteral("jump %1").arg(s)); }
    void playerDidIncreaseSubtitlesDelay(const Player&) override { calls.append(QStringLiteral("delay up")); }
    void playerDidDecreaseSubtitlesDelay(const Player&) override { calls.append(QStringLiteral("delay down")); }
    void playerDidChangeVolumeToValue(const Player&, double v) override { calls.append(QStringLiteral("volume %1").arg(v)); }
    void playerDidSelectTrack(const Player&, const std::shared_ptr<QVTrackProtocol>& track) override {
        selectedTrack = track;
        calls.append(QStringLiteral("track"));
    }
    void playerDidSelectItem(const Player&, const std::shared_ptr<QVItem>& item) override {
        selectedItem = item;
        itemSelected = true;
        calls.append(QStringLiteral("item"));
    }
    void playerWillClose(const Player&) override { calls.append(QStringLiteral("will close")); }
    void playerDidClose(const Player&) override { calls.append(QStringLiteral("did close")); }
    void playerDidSelectDevice(const Player&, const std::shared_ptr<QVDevice>&) override {
        calls.append(QStringLiteral("device"));
    }
};
