/*
 * Wraps one asynchronous media probe and hands its single answer to callers who ask before or
 * after it comes. start() launches the probe at once, while hold() stores it until run() launches
 * it or answer() takes its place. Both routes meet in finish(), which records the result and
 * empties the list that whenDone() fills.
 */
#include "playback/QVPendingProbe.h"

#include "playback/QVMedia.h"

std::shared_ptr<QVPendingProbe> QVPendingProbe::start(const QUrl& url, const Probe& probe) {
    std::shared_ptr<QVPendingProbe> pending(new QVPendingProbe(url));
    // Launching needs a shared_ptr owner already in place, because launch() calls
    // shared_from_this(), which throws without one.
    pending->launch(probe);
    return pending;
}

std::shared_ptr<QVPendingProbe> QVPendingProbe::hold(const QUrl& url, const Probe& probe) {
    std::shared_ptr<QVPendingProbe> pending(new QVPendingProbe(url));
    pending->m_held = probe;
    return pending;
}

void QVPendingProbe::launch(const Probe& probe) {
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(m_url);
    // The probe holds its record until it answers, so that a taker never waits in vain.
    probe(media, [pending = shared_from_this()](const std::shared_ptr<QVMedia>& probed,
                                                const std::optional<platform::Error>& error) {
        pending->finish(probed, error);
    });
}

void QVPendingProbe::run() {
    if (m_done || !m_held)
        return;
    // m_held is emptied before the probe is called, so a second run() does nothing.
    launch(std::exchange(m_held, {}));
}

void QVPendingProbe::answer(const std::shared_ptr<QVMedia>& media) {
    m_held = {};
    finish(media, std::nullopt);
}

void QVPendingProbe::whenDone(QVMediaParser::Completion completion) {
    if (!completion)
        return;
    if (m_done)
        completion(m_media, m_error);
    else
        m_waiting.push_back(std::move(completion));
}

void QVPendingProbe::finish(const std::shared_ptr<QVMedia>& media, const std::optional<platform::Error>& error) {
    if (std::exchange(m_done, true))
        return; // a probe answers once
    m_media = media;
    m_error = error;
    // The list is moved out first and m_done is already set, so a completion that calls whenDone()
    // again is answered at once and cannot change the vector being walked.
    for (auto& completion : std::exchange(m_waiting, {}))
        completion(m_media, m_error);
}
