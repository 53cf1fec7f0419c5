/*
 * Records the commands sent to a fake playback device and posts their completions to the main
 * queue, so that none runs inside the call that passed it. Commands with an ErrorCompletion go
 * through answer(), which settles the error at once and then either posts the completion or parks
 * it for release().
 */
#include "tests/support/ScriptedPlayerDevice.h"

#include "platform/dispatch/DispatchQueue.h"

namespace qvtest {

void ScriptedPlayerDevice::answer(const QString& command, const ErrorCompletion& completion) {
    calls << command;
    // Looked up now, not at release: a held command keeps the error that was set when it was
    // called.
    std::optional<platform::Error> error;
    if (const auto it = failures.find(command); it != failures.end())
        error = it->second;
    auto run = [completion, error] {
        platform::DispatchQueue::main()->async([completion, error] {
            if (completion)
                completion(error);
        });
    };
    if (held.contains(command))
        m_held.emplace(command, run);
    else
        run();
}

void ScriptedPlayerDevice::release(const QString& command) {
    auto range = m_held.equal_range(command);
    std::vector<std::function<void()>> runs;
    for (auto it = range.first; it != range.second; ++it)
        runs.push_back(it->second);
    // Emptied before the runs, and the name leaves `held` too, so later calls of the command are
    // posted directly.
    m_held.erase(range.first, range.second);
    held.removeAll(command);
    for (const auto& run : runs)
        run();
}

// Bypasses answer(), so `failures` and `held` have no effect here.
void ScriptedPlayerDevice::capabilitiesWithCompletion(
    const std::function<void(quint64, const std::optional<platform::Error>&)>& completion) {
    calls << QStringLiteral("capabilities");
    platform::DispatchQueue::main()->async([completion] { completion(0, std::nullopt); });
}

void ScriptedPlayerDevice::prepareToPlayWithMedia(const std::shared_ptr<QVMedia>&, const ErrorCompletion& completion) {
    answer(QStringLiteral("prepare"), completion);
}

void ScriptedPlayerDevice::startPlayingAtPlaybackTime(double seconds, const ErrorCompletion& completion) {
    startTimes << seconds;
    answer(QStringLiteral("start"), completion);
}

void ScriptedPlayerDevice::volumeWithCompletion(
    const std::function<void(float, const std::optional<platform::Error>&)>& completion) {
    calls << QStringLiteral("volume");
    platform::DispatchQueue::main()->async([completion] { completion(1, std::nullopt); });
}

} // namespace qvtest
