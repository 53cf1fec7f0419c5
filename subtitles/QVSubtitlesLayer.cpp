/*
 * Sorts the captions by time into those that are over, those shown and those to come, and moves
 * them between the three lists as the clock changes. The clock is the playback time less the
 * delay, so both setters lead to the same update. A change in what is shown drops the rendered
 * picture and asks for a redraw. A change of style, size, scale or caption list also raises the
 * look generation and drops the kept pictures. Fonts and colours are worked out when the style is
 * set, not on each tick.
 */
#include "subtitles/QVSubtitlesLayer.h"

#include "subtitles/QVSubtitlesParser.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// A missing or empty text takes the fallback, and an empty fallback means no colour at all. That
// is how a style without a background gets none, while text and stroke have a default.
std::optional<QColor> colorWithString(const std::optional<QString>& text, const QString& fallback) {
    const QString chosen = text && !text->isEmpty() ? *text : fallback;
    if (chosen.isEmpty())
        return std::nullopt;
    double r = 0, g = 0, b = 0, a = 0;
    QVSubtitlesStyle::colorComponentsWithColor(chosen, &r, &g, &b, &a);
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

} // namespace

QVSubtitlesLayer::QVSubtitlesLayer(QObject* parent)
    : QObject(parent)
    , m_style(QVSubtitlesStyle::defaultStyle())
    , m_worker(platform::DispatchQueue::serial(QStringLiteral("QVSubtitlesLayer"))) {
    // Goes through the setter so that the colours and fonts are ready before the first frame.
    setSubtitlesStyle(m_style);
}

QVSubtitlesLayer::~QVSubtitlesLayer() {
    // The queue is serial, so this empty task returns only after the tasks queued before it have
    // finished.
    m_worker->sync([] {});
}

void QVSubtitlesLayer::invalidate() {
    m_rendered.reset();
    emit needsDisplay();
}

void QVSubtitlesLayer::invalidateLook() {
    ++m_lookGeneration;
    m_kept.clear();
    invalidate();
}

void QVSubtitlesLayer::setSubtitlesStyle(const QVSubtitlesStyle& style) {
    m_style = style;
    m_look.foreground = colorWithString(style.textColor(), QStringLiteral("#FFFFFF"));
    m_look.stroke = colorWithString(style.strokeColor(), QStringLiteral("#000000"));
    m_look.background = colorWithString(style.backgroundColor(), QString());
    updateFonts();
    invalidateLook();
}

void QVSubtitlesLayer::setDisplayedOnExternalScreen(bool external) {
    m_external = external;
    updateFonts();
    invalidateLook();
}

void QVSubtitlesLayer::setFrame(const QRectF& frame) {
    m_frame = frame;
    m_look.frame = frame;
    // Only a relative size depends on the frame's height; a fixed font size survives a resize.
    if (m_style.relativeFontSize() >= 1)
        updateFonts();
    invalidateLook();
}

void QVSubtitlesLayer::setContentsScale(double scale) {
    m_contentsScale = scale;
    m_look.contentsScale = scale;
    invalidateLook();
}

void QVSubtitlesLayer::loadSubtitles(const std::shared_ptr<QVSubtitles>& subtitles) {
    // Must come before the generation is copied below, because clearing raises it; a copy taken
    // earlier would make this load drop its own result.
    clearSubtitles();
    if (!subtitles)
        return;
    const quint64 generation = m_loadGeneration;
    // Becomes null if the layer is destroyed before the decode reports back.
    QPointer<QVSubtitlesLayer> self(this);
    QVSubtitlesParser::decodeSubtitles(subtitles, [self, generation](const std::optional<QVCaptionList>& captions,
                                                                     const std::optional<platform::Error>& error) {
        // A later load or clear has replaced what this decode was for.
        if (!self || self->m_loadGeneration != generation)
            return;
        if (error) {
            if (auto delegate = self->m_delegate.lock())
                delegate->subtitlesLayerDidFailToLoadSubtitlesWithError(*self, *error);
            return;
        }
        self->setCaptions(captions.value_or(QVCaptionList()));
    });
}

void QVSubtitlesLayer::clearSubtitles() {
    ++m_loadGeneration;
    setCaptions({});
}

void QVSubtitlesLayer::setCaptions(const QVCaptionList& captions) {
    m_captions = captions;
    m_past.clear();
    m_current.clear();
    m_future.clear();
    const double t = m_effectivePlaybackTime;
    // The lists as one-by-one sorted insertion builds them, in one sort each: among
    // equal keys the caption added later sits at the lower index.
    for (int i = int(m_captions.size()) - 1; i >= 0; --i)
        (t >= m_captions[i].end() ? m_past : m_future).push_back(i);
    // The indices went in from last to first and the sort is stable, so captions 2 and 5 with the
    // same end come out as 5, 2. The latest end is at the back, where updateCaptions() takes from.
    std::stable_sort(m_past.begin(), m_past.end(),
                     [this](int a, int b) { return m_captions[a].end() < m_captions[b].end(); });
    std::stable_sort(m_future.begin(), m_future.end(),
                     [this](int a, int b) { return m_captions[a].start() > m_captions[b].start(); });
    // Forces both passes of updateCaptions(). A caption already running was put in the future list
    // above: at 10, one lasting from 8 to 12 moves from there to the shown ones.
    m_previousPlaybackTime = -1.0;
    updateCaptions();
    invalidateLook(); // the kept pictures name captions by their place in the list
}

void QVSubtitlesLayer::setCurrentPlaybackTime(double time) {
    // Taken before the time is overwritten. The update compares the old and new effective times to
    // see which way the clock moved.
    m_previousPlaybackTime = m_currentPlaybackTime - m_delay;
    m_currentPlaybackTime = time;
    m_effectivePlaybackTime = time - m_delay;
    updateCaptions();
}

void QVSubtitlesLayer::setDelay(double delay) {
    // A delay can move the clock backwards: at 10, raising it from 0 to 2 takes the effective time
    // from 10 to 8.
    m_previousPlaybackTime = m_currentPlaybackTime - m_delay;
    m_delay = delay;
    m_effectivePlaybackTime = m_currentPlaybackTime - delay;
    updateCaptions();
}

void QVSubtitlesLayer::addPastCaption(int index) {
    const double end = m_captions[index].end();
    // Finds the first place whose end is not earlier, so a caption goes before those with an equal
    // end, the same order setCaptions() builds.
    auto at = std::partition_point(m_past.begin(), m_past.end(), [&](int i) { return m_captions[i].end() < end; });
    m_past.insert(at, index);
}

void QVSubtitlesLayer::addFutureCaption(int index) {
    const double start = m_captions[index].start();
    auto at = std::partition_point(m_future.begin(), m_future.end(),
                                   [&](int i) { return m_captions[i].start() > start; });
    m_future.insert(at, index);
}

void QVSubtitlesLayer::updateCaptions() {
    const double t = m_effectivePlaybackTime;
    const double p = m_previousPlaybackTime;
    bool changed = false;
    for (auto it = m_current.begin(); it != m_current.end();) {
        const QVCaption& caption = m_captions[*it];
        if (caption.start() > t || t > caption.end()) {
            // Copied before the erase, which invalidates the iterator.
            const int index = *it;
            it = m_current.erase(it);
            caption.start() > t ? addFutureCaption(index) : addPastCaption(index);
            changed = true;
        } else {
            ++it;
        }
    }
    // Moving back: the past list has its latest end at the back, so the loop can stop at the first
    // caption that ended by `t`. At 20, one lasting from 10 to 30 is shown again, and one from 25
    // to 30 returns to the future.
    if (p == -1.0 || p > t) {
        while (!m_past.empty() && m_captions[m_past.back()].end() > t) {
            const int index = m_past.back();
            m_past.pop_back();
            if (m_captions[index].start() > t) {
                addFutureCaption(index);
            } else {
                m_current.push_back(index);
                changed = true;
            }
        }
    }
    if (p == -1.0 || t > p) {
        // The earliest start is at the back. A caption jumped over goes straight to the past: from
        // 10 to 60, one lasting from 20 to 25 is never shown.
        while (!m_future.empty() && t > m_captions[m_future.back()].start()) {
            const int index = m_future.back();
            m_future.pop_back();
            if (t > m_captions[index].end()) {
                addPastCaption(index);
            } else {
                m_current.push_back(index);
                changed = true;
            }
        }
    }
    if (changed)
        invalidate();
    paintNextAhead();
}

QVCaptionList QVSubtitlesLayer::currentCaptions() const {
    QVCaptionList result;
    for (int index : m_current)
        result.append(m_captions[index]);
    return result;
}

void QVSubtitlesLayer::updateFonts() {
    // Cleared first, so that the early return without a family leaves no font of the previous
    // style behind.
    m_look.font.reset();
    m_look.boldFont.reset();
    m_look.italicFont.reset();
    m_look.boldItalicFont.reset();
    // A relative size divides the frame's height: 1080 with a relative size of 20 gives 54 pixels.
    double size = m_style.relativeFontSize() >= 1 ? std::round(m_frame.height() / double(m_style.relativeFontSize()))
                                                  : double(m_style.fontSize());
    // QFont needs a pixel size above zero, which an empty frame would not give.
    const int pixels = std::max(1, int(size)); // an external screen magnifies by 1
    const QString family = m_style.fontFamily().isEmpty() ? QVSubtitlesStyle::defaultFontFamily() : m_style.fontFamily();
    if (family.isEmpty())
        return;
    QFont font(family);
    font.setPixelSize(pixels);
    QFont bold = font;
    bold.setBold(true);
    m_look.boldFont = bold;
    m_look.font = m_style.bold() ? bold : font;
    // Built on the regular font in force, so in a bold style the italic is bold as well.
    QFont italic = *m_look.font;
    italic.setItalic(true);
    m_look.italicFont = italic;
    QFont boldItalic = *m_look.font;
    boldItalic.setBold(true);
    boldItalic.setItalic(true);
    m_look.boldItalicFont = boldItalic;
}
