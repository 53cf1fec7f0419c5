#include "platform/foundation/BoundedLook.h"

#include <QHash>
#include <QSet>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// The paths looked at whose look has not returned, for every caller. Never freed: a look
// may outlive the run's end.
struct Unanswered {
    std::mutex mutex;
    QSet<QByteArray> paths;
};
Unanswered& unanswered() {
    static auto* paths = new Unanswered;
    return *paths;
}

} // namespace

std::optional<qsizetype> firstAnsweringPath(const QList<QByteArray>& paths,
                                           const std::function<bool(const QByteArray& path)>& look,
                                           std::chrono::milliseconds bound) {
    struct Answers {
        std::mutex mutex;
        std::condition_variable answered;
        QHash<QByteArray, bool> yes;
    };
    auto answers = std::make_shared<Answers>();
    QList<QByteArray> asked;
    for (const QByteArray& path : paths) {
        if (path.isEmpty() || asked.contains(path))
            continue;
        {
            std::lock_guard lock(unanswered().mutex);
            if (unanswered().paths.contains(path))
                continue;
            unanswered().paths.insert(path);
        }
        asked << path;
        // A thread of its own rather than a pool's: on a quiet share it waits for as long
        // as the share, and a pool's threads are for work that ends.
        std::thread([answers, path, look] {
            const bool yes = look(path);
            {
                std::lock_guard lock(unanswered().mutex);
                unanswered().paths.remove(path);
            }
            std::lock_guard lock(answers->mutex);
            answers->yes.insert(path, yes);
            answers->answered.notify_all();
        }).detach();
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(answers->mutex);
    for (const QByteArray& path : std::as_const(asked)) {
        if (answers->answered.wait_until(lock, deadline, [&] { return answers->yes.contains(path); }) &&
            answers->yes.value(path))
            return paths.indexOf(path);
    }
    return std::nullopt;
}

} // namespace platform
