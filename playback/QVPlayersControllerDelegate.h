#pragma once
// What the players controller asks of the application: new player windows, and news
// of players added and removed. Main thread only.

#include "platform/foundation/Error.h"

#include <memory>

class QVItem;
class QVPlayer;
class QVPlayersController;

class QVPlayersControllerDelegate {
public:
    virtual ~QVPlayersControllerDelegate() = default;

    // A new player window, already shown; never null.
    virtual std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController& controller) = 0;
    virtual void playersControllerDidAddPlayer(QVPlayersController& controller,
                                               const std::shared_ptr<QVPlayer>& player) = 0;
    virtual void playersControllerDidRemovePlayer(QVPlayersController& controller,
                                                  const std::shared_ptr<QVPlayer>& player) = 0;
    virtual void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController& controller,
                                                                  const std::shared_ptr<QVItem>& item,
                                                                  const std::shared_ptr<QVPlayer>& player,
                                                                  const platform::Error& error) = 0;
};
