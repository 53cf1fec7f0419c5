#pragma once
// An item that opens a group of its library (a Twitch game opens the game's streams).

#include "libraries/QVGroup.h"

#include <memory>

class QVGroupItem {
public:
    virtual ~QVGroupItem() = default;
    virtual std::shared_ptr<QVGroup> itemGroup() const = 0;
};
