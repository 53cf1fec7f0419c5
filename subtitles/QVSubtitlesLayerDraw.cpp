// Painting the captions shown, and painting the next ones ahead of their start.

#include "subtitles/QVSubtitlesLayer.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>

// Draws the current captions from a picture painted once, and has the worker prepare the picture
// for the moment the next caption starts. drawInContext takes m_rendered first, then a kept
// picture, and paints on the spot only when both are absent. paintNextAhead fills the same m_kept
// store, so a picture painted ahead is found later if the index list and m_lookGeneration still
// match.
QVCaptionList QVSubtitlesLayer::captionsAt(const std::vector<int>& indices) const {
    QVCaptionList captions;
    captions.reserve(qsizetype(indices.size()));
    for (int index : indices)
        captions.append(m_captions[index]);
    return captions;
}

QString QVSubtitlesLayer::displayedText() const {
    return QVCaptionPictures::displayedText(captionsAt(m_current));
}

QRectF QVSubtitlesLayer::textBlockRect() const {
    const auto layout = QVCaptionPictures::layOut(captionsAt(m_current), m_look);
    return layout ? layout->block : QRectF();
}

// The result points into m_kept, so it must be used or copied before the next keepPicture, which
// may erase or move entries. Lists are compared in order: {3, 5} does not match {5, 3}.
const QVCaptionPicture* QVSubtitlesLayer::keptPicture(const std::vector<int>& shown) const {
    for (const KeptPicture& kept : m_kept) {
        if (kept.generation == m_lookGeneration && kept.shown == shown)
            return &kept.picture;
    }
    return nullptr;
}

void QVSubtitlesLayer::keepPicture(std::vector<int> shown, quint64 generation, QVCaptionPicture picture) {
    // Entries of an older look go too, so a list of indices has at most one picture.
    std::erase_if(m_kept, [&](const KeptPicture& kept) { return kept.shown == shown; });
    if (m_kept.size() >= size_t(KeptPictures))
        m_kept.erase(m_kept.begin());
    m_kept.push_back({std::move(shown), generation, std::move(picture)});
}

void QVSubtitlesLayer::drawInContext(QPainter& painter) {
    if (!m_rendered) {
        if (m_current.empty())
            return;
        if (const QVCaptionPicture* kept = keptPicture(m_current)) {
            m_rendered = *kept;
        } else {
            m_rendered = QVCaptionPictures::paint(captionsAt(m_current), m_look);
            keepPicture(m_current, m_lookGeneration, *m_rendered);
        }
    }
    if (!m_rendered->image.isNull())
        painter.drawImage(m_rendered->at, m_rendered->image);
}

std::vector<int> QVSubtitlesLayer::shownWhenNextStarts() const {
    const int next = m_future.back();
    const double start = m_captions[next].start();
    std::vector<int> shown;
    // A caption ending exactly at the start is left out: with ends at 10.0 and 12.0 and a start of
    // 10.0, only the second stays, followed by the next one.
    for (int index : m_current) {
        if (m_captions[index].end() > start)
            shown.push_back(index);
    }
    shown.push_back(next);
    return shown;
}

void QVSubtitlesLayer::paintNextAhead() {
    if (m_future.empty() || m_paintingAhead > 0)
        return;
    const int next = m_future.back();
    if (m_captions[next].start() - m_effectivePlaybackTime > PaintAhead)
        return;
    if (next == m_paintedAheadIndex && m_paintedAheadGeneration == m_lookGeneration)
        return;
    m_paintedAheadIndex = next;
    m_paintedAheadGeneration = m_lookGeneration;
    // Qt 6 lays out and paints text into images on any thread.
    std::vector<int> shown = shownWhenNextStarts();
    if (keptPicture(shown))
        return;
    ++m_paintingAhead;
    QPointer<QVSubtitlesLayer> self(this);
    QVCaptionList captions = captionsAt(shown);
    // The worker gets copies and touches no member; self is tested only back on the main queue.
    m_worker->async([self, shown = std::move(shown), captions = std::move(captions), look = m_look,
                     generation = m_lookGeneration]() mutable {
        QVCaptionPicture picture = QVCaptionPictures::paint(captions, look);
        platform::dispatchAsyncMain([self, shown = std::move(shown), generation,
                                     picture = std::move(picture)]() mutable {
            if (!self)
                return;
            --self->m_paintingAhead;
            // A picture painted for an outdated look is dropped, after the count is lowered so
            // that another painting can begin.
            if (generation == self->m_lookGeneration)
                self->keepPicture(std::move(shown), generation, std::move(picture));
        });
    });
}
