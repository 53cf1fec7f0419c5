#pragma once
// A media probe started ahead of its use: opening a local file probes it while the file
// is being identified, rather than after. The probe fills a media of its own for the URL;
// whoever takes the result later waits for it (or gets it at once when it is done).
//
// A probe may also be held rather than started: the engine that the window starts ahead
// of it may find the same answer on its own (its preroll reads the same streams), and
// then the probe never runs. A held probe runs when run() is called; answer() ends it
// with an answer found elsewhere. Either way it answers once.
//
// Main thread only: start(), hold(), run(), answer() and whenDone() are called there,
// and the probe's completion must come there (the media parser's contract).

#include "playback/QVMediaParser.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVMedia;

class QVPendingProbe : public std::enable_shared_from_this<QVPendingProbe> {
public:
    using Probe = std::function<void(const std::shared_ptr<QVMedia>& media, QVMediaParser::Completion)>;

    // Starts `probe` on a new media whose content URL is `url`.
    [[nodiscard]] static std::shared_ptr<QVPendingProbe> start(const QUrl& url, const Probe& probe);
    // Keeps `probe` for run().
    [[nodiscard]] static std::shared_ptr<QVPendingProbe> hold(const QUrl& url, const Probe& probe);

    QUrl url() const { return m_url; }
    bool isDone() const { return m_done; }
    // Held, and neither run nor answered yet.
    bool isHeld() const { return bool(m_held); }
    // Starts a held probe; nothing when it has run or is done.
    void run();
    // Ends the probe with `media` (a media of `url`, filled as the probe would fill it);
    // nothing when it is done already. A held probe then never runs.
    void answer(const std::shared_ptr<QVMedia>& media);
    // Runs `completion` with the probe's answer: at once when it is in, else when it comes.
    void whenDone(QVMediaParser::Completion completion);

private:
    explicit QVPendingProbe(const QUrl& url) : m_url(url) {}
    void launch(const Probe& probe);
    void finish(const std::shared_ptr<QVMedia>& media, const std::optional<platform::Error>& error);

    QUrl m_url;
    Probe m_held;
    bool m_done = false;
    std::shared_ptr<QVMedia> m_media;
    std::optional<platform::Error> m_error;
    std::vector<QVMediaParser::Completion> m_waiting;
};
