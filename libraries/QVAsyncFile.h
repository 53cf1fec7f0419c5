#pragma once
// A file that must be resolved before it can be played (a torrent file or magnet
// link): it gives the URL it was made from, resolves with a player, and can be
// cancelled. Implementations say on which thread they complete.

#include "catalogue/QVFileProtocol.h"
#include "platform/foundation/Error.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QVPlayer;

class QVAsyncFile {
public:
    using FileCompletion = std::function<void(const std::shared_ptr<QVFileProtocol>& file,
                                              const std::optional<platform::Error>& error)>;

    virtual ~QVAsyncFile() = default;

    virtual QUrl fileURL() const = 0;
    virtual void fileWithPlayer(const std::shared_ptr<QVPlayer>& player, const FileCompletion& completion) = 0;
    virtual void cancel() = 0;
};
