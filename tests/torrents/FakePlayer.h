#pragma once
// A player that records the corner texts it is shown and answers its chooser as told.
// Main thread only.

#include "catalogue/QVFileProtocol.h"
#include "playback/QVPlayer.h"

#include <QStringList>

#include <optional>

class FakePlayer : public QVPlayer {
public:
    // The chooser's answer: an index into the items, or nothing for "closed without a choice".
    std::optional<int> choice;
    QList<std::optional<QString>> cornerTexts;
    QStringList chooserNames;
    int chooserCalls = 0;

    void setCornerText(const std::optional<QString>& text) override { cornerTexts.append(text); }
    void showChooserWithItems(const QVariantList& items, const ChooserCompletion& completion) override {
        ++chooserCalls;
        chooserNames.clear();
        for (const QVariant& item : items) {
            const auto file = item.value<std::shared_ptr<QVFileProtocol>>();
            chooserNames << (file ? file->basename() : QString());
        }
        completion(choice && *choice < items.size() ? items.at(*choice) : QVariant());
    }

    void setSubtitlesDelay(double) override {}
    void setVideoSize(const QSizeF&) override {}
    void updateActiveAudio() override {}
    void updateActiveSubtitles() override {}
    void play() override {}
    void pause() override {}
    void close() override {}
    void didFinishPlaying() override {}
    void setPlayButtonType(QVPlayButtonType) override {}
    void setRateControlsHidden(bool) override {}
    void setTitle(const std::optional<QString>&, const std::optional<QString>&) override {}
    void setLeftTimeText(const std::optional<QString>&) override {}
    void setRightTimeText(const std::optional<QString>&) override {}
    void setLeftPlaybackRateText(const std::optional<QString>&) override {}
    void setRightPlaybackRateText(const std::optional<QString>&) override {}
    void setTimeProgressValue(double) override {}
    void seekToValue(double, double, const ErrorCompletion&) override {}
    bool setPlaybackRate(double) override { return true; }
    void setOverlayText(const QString&) override {}
    void setSleepTimerText(const QString&) override {}
    void setNextItemInQueue(const std::shared_ptr<QVItem>&) override {}
    std::shared_ptr<QVMedia> media() const override { return nullptr; }
    void setMedia(const std::shared_ptr<QVMedia>&) override {}
    std::shared_ptr<QVVideoAdjustments> videoAdjustments() const override { return nullptr; }
    void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>&) override {}
    std::shared_ptr<QVSubtitlesStyle> subtitlesStyle() const override { return nullptr; }
    void setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>&) override {}
    QList<std::shared_ptr<QVPlayerDevice>> availablePlayerDevices() const override { return {}; }
    void setAvailablePlayerDevices(const QList<std::shared_ptr<QVPlayerDevice>>&) override {}
    std::weak_ptr<QVPlayerDelegate> playerDelegate() const override { return {}; }
    void setPlayerDelegate(const std::weak_ptr<QVPlayerDelegate>&) override {}
};
