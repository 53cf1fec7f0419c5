/*
 * Keeps one failure per path under a mutex and turns it into a server response each time it is
 * taken.
 */
#include "tests/support/ScriptedFailures.h"

namespace qvtest {

void ScriptedFailures::failPath(const QString& path, Failure failure) {
    std::lock_guard lock(m_mutex);
    // Replaces an earlier failure of the same path, its remaining count included.
    m_failures.insert(path, std::move(failure));
}

void ScriptedFailures::clear() {
    std::lock_guard lock(m_mutex);
    m_failures.clear();
}

std::optional<ScriptedHttpServer::Response> ScriptedFailures::take(const QString& path) {
    std::lock_guard lock(m_mutex);
    auto found = m_failures.find(path);
    // With `times` 2, two requests fail and the third gets nothing; a negative count is never
    // lowered.
    if (found == m_failures.end() || found->times == 0)
        return std::nullopt;
    if (found->times > 0)
        --found->times;
    auto response = ScriptedHttpServer::Response::withBody(found->body, found->contentType, found->status);
    response.delay = found->delay;
    response.closeWithoutAnswer = found->close;
    return response;
}

} // namespace qvtest
