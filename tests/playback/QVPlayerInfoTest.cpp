#include "playback/QVPlayerInfo.h"

#include "tests/support/SilentPlayer.h"

#include "catalogue/QVItem.h"

#include <gtest/gtest.h>

namespace {

// A player that only remembers the item offered next.
class OfferRecordingPlayer : public qvtest::SilentPlayer {
public:
    std::shared_ptr<QVItem> offered;
    int offers = 0;
    void setNextItemInQueue(const std::shared_ptr<QVItem>& item) override {
        offered = item;
        ++offers;
    }
};

class TitledItem : public QVItem {
public:
    QString title() const override { return QStringLiteral("Next"); }
    qint64 itemType() const override { return TypePlayable; }
};

TEST(QVPlayerInfo, EndAndCurrentValueFromTimes) {
    struct Case {
        double duration, time;
        bool atEnd;
        double value;
    };
    // The end has a small tolerance: 0.05 s short of 100 counts, 0.15 s does not. The value is
    // time over duration and is not capped, so 120 of 100 gives 1.2; a zero or negative duration
    // gives 0 instead of dividing.
    const Case cases[] = {
        {100, 99.95, true, 0.9995}, {100, 99.85, false, 0.9985}, {100, 120, true, 1.2},
        {0, 5, false, 0},           {-1, 5, false, 0},           {100, 0, false, 0},
    };
    for (const Case& c : cases) {
        QVPlayerInfo info;
        info.duration = c.duration;
        info.currentTime = c.time;
        EXPECT_EQ(info.isAtEnd(), c.atEnd) << c.duration << " " << c.time;
        EXPECT_DOUBLE_EQ(info.currentValue(), c.value) << c.duration << " " << c.time;
    }
    QVPlayerInfo fresh;
    EXPECT_EQ(fresh.state, QVPlayerStateOpening);
    EXPECT_EQ(fresh.playbackRate, 1.0);
    EXPECT_FALSE(fresh.isPlaying());
}

TEST(QVPlayerInfo, NextItemIsOfferedAndClearedInThePlayer) {
    QVPlayerInfo info;
    auto player = std::make_shared<OfferRecordingPlayer>();
    info.player = player;
    auto next = std::make_shared<TitledItem>();
    info.setNextItem(next);
    EXPECT_EQ(player->offered, next);
    info.setNextItem(nullptr);
    EXPECT_EQ(player->offered, nullptr);
    // Clearing is an offer too: the null item is passed on to the player, which makes two calls in
    // all.
    EXPECT_EQ(player->offers, 2);
    EXPECT_EQ(info.nextItem(), nullptr);
}

} // namespace
