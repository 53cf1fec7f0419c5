/*
 * What the controller sets is either appended to a public list or kept as the latest value, and
 * the getters hand back what was last set, so the controller meets a player with consistent state.
 * A test fills in the script fields, drives the controller, then reads the records.
 */
#pragma once
// A player window that records what the players controller tells it, for the
// controller's tests. Seeks complete on the main queue (at once, or when the test
// says), the chooser answers as scripted, rates are accepted or refused as scripted,
// and close() reports playerWillClose/playerDidClose as a real window does.
// Main thread only.

#include "playback/QVPlayer.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qvtest {

// Must be owned by a shared_ptr: close() hands the delegate a shared_from_this(), which throws
// without one.
class RecordingPlayer : public QVPlayer, public std::enable_shared_from_this<RecordingPlayer> {
public:
    struct Seek {
        double value;
        double time;
    };

    // Every call by name, in order ("play", "pause", "close", "setMedia", ...).
    QStringList calls;
    // Held seeks are included, from the moment they are asked for.
    QList<Seek> seeks;
    // Buttons, corner texts, sleep texts, progress values and next items get no entry in `calls`,
    // so their order against the calls listed there is not kept. Repeated values are appended
    // again.
    QList<QVPlayButtonType> buttons;
    QList<std::optional<QString>> cornerTexts;
    QList<QString> sleepTexts;
    QList<double> delays;
    QList<double> progressValues;
    // Null items are kept too, so the size counts the calls and not the items.
    QList<std::shared_ptr<QVItem>> nextItems;
    // Latest values only: one never set looks the same as one set to nothing.
    std::optional<QString> title, subtitle, leftTime, rightTime, leftRate, rightRate;
    QVariantList chooserItems;
    // Stays at 0 or 1, while `calls` gets a "close" for each attempt.
    int closeCount = 0;

    // Scripts.
    bool acceptsRates = true;          // setPlaybackRate() answers
    // Read when a seek arrives: turning it off later does not release the seeks already held.
    bool holdSeeks = false;            // completions wait for completeSeeks()
    // Left empty, seeks complete without an error.
    std::optional<platform::Error> seekError;
    // Runs at once inside showChooserWithItems(), though its choice is delivered later. When
    // unset, an invalid QVariant is delivered.
    std::function<QVariant(const QVariantList& items)> chooser; // null choice: cancel

    // Completes held seeks in order (each on the main queue).
    void completeSeeks();
    // Matches the whole name, so count("setMedia") leaves out the "clearMedia" entries.
    int count(const QString& call) const { return int(calls.count(call)); }

    void setSubtitlesDelay(double seconds) override;
    void setVideoSize(const QSizeF&) override { calls << QStringLiteral("setVideoSize"); }
    void updateActiveAudio() override { calls << QStringLiteral("updateActiveAudio"); }
    void updateActiveSubtitles() override { calls << QStringLiteral("updateActiveSubtitles"); }
    void play() override { calls << QStringLiteral("play"); }
    void pause() override { calls << QStringLiteral("pause"); }
    void close() override;
    void didFinishPlaying() override { calls << QStringLiteral("didFinishPlaying"); }
    void setPlayButtonType(QVPlayButtonType type) override { buttons << type; }
    void setRateControlsHidden(bool) override {}
    void setTitle(const std::optional<QString>& t, const std::optional<QString>& s) override;
    void setLeftTimeText(const std::optional<QString>& text) override { leftTime = text; }
    void setRightTimeText(const std::optional<QString>& text) override { rightTime = text; }
    void setLeftPlaybackRateText(const std::optional<QString>& text) override { leftRate = text; }
    void setRightPlaybackRateText(const std::optional<QString>& text) override { rightRate = text; }
    void setTimeProgressValue(double value) override { progressValues << value; }
    void seekToValue(double value, double time, const ErrorCompletion& completion) override;
    // Normal speed is accepted even when the script refuses rates: with `acceptsRates` false, 1
    // gives true and 1.5 gives false.
    bool setPlaybackRate(double rate) override { return rate == 1 || acceptsRates; }
    void setOverlayText(const QString&) override {}
    void setCornerText(const std::optional<QString>& text) override { cornerTexts << text; }
    void setSleepTimerText(const QString& text) override { sleepTexts << text; }
    void showChooserWithItems(const QVariantList& items, const ChooserCompletion& completion) override;
    void setNextItemInQueue(const std::shared_ptr<QVItem>& item) override { nextItems << item; }

    std::shared_ptr<QVMedia> media() const override { return m_media; }
    void setMedia(const std::shared_ptr<QVMedia>& media) override;
    std::shared_ptr<QVVideoAdjustments> videoAdjustments() const override { return m_adjustments; }
    // Counts every set, even of the same object or of null, which the getter alone could not show.
    void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& a) override { m_adjustments = a; ++adjustmentsSets; }
    std::shared_ptr<QVSubtitlesStyle> subtitlesStyle() const override { return m_style; }
    void setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>& style) override { m_style = style; ++styleSets; }
    QList<std::shared_ptr<QVPlayerDevice>> availablePlayerDevices() const override { return m_devices; }
    void setAvailablePlayerDevices(const QList<std::shared_ptr<QVPlayerDevice>>& devices) override { m_devices = devices; }
    std::weak_ptr<QVPlayerDelegate> playerDelegate() const override { return m_delegate; }
    void setPlayerDelegate(const std::weak_ptr<QVPlayerDelegate>& delegate) override { m_delegate = delegate; }

    int adjustmentsSets = 0;
    int styleSets = 0;

private:
    std::shared_ptr<QVMedia> m_media;
    std::shared_ptr<QVVideoAdjustments> m_adjustments;
    std::shared_ptr<QVSubtitlesStyle> m_style;
    QList<std::shared_ptr<QVPlayerDevice>> m_devices;
    // Held weakly, so the player does not keep its delegate alive; once that is gone, close()
    // reports to nobody.
    std::weak_ptr<QVPlayerDelegate> m_delegate;
    // In order of arrival; a null completion is held too and skipped when its turn comes.
    QList<ErrorCompletion> m_heldSeeks;
};

} // namespace qvtest
