#include "playback/QVPendingProbe.h"

#include "playback/QVMedia.h"

std::shared_ptr<QVPendingProbe> QVPendingProbe::start(const QUrl& url, const Probe& probe) {
    std::shared_ptr<QVPendingProbe> pending(new QVPendingProbe(url));
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(url);
    // The probe holds its record until it answers, so that a taker never waits in vain.
    probe(media, [pending](const std::shared_ptr<QVMedia>& probed, const std::optional<platform::Error>& error) {
        pending->finish(probed, error);
    });
    return pending;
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
    for (auto& completion : std::exchange(m_waiting, {}))
        completion(m_media, m_error);
}
