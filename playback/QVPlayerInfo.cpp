#include "playback/QVPlayerInfo.h"

#include "playback/QVPlayer.h"
#include "playback/QVSleepManager.h"

QVPlayerInfo::~QVPlayerInfo() {
    if (player)
        QVSleepManager::sharedManager().stopPreventSleepWithObject(player);
}

void QVPlayerInfo::setNextItem(const std::shared_ptr<QVItem>& item) {
    m_nextItem = item;
    if (player)
        player->setNextItemInQueue(item);
}
