#pragma once
// Draws the captions due at the playback time over a picture that reaches Qt as
// images: the engine gives it the subtitles, the time on every tick, the delay and
// the style, and paints drawInContext() into each frame after the picture.
//
// Main thread only; only the decode runs in the background, and a decode result that
// arrives after a later load or clear is dropped. Each tick touches the captions at
// the ends of the past and future lists only; needsDisplay() fires only when the
// captions shown change, or on a style or size change.

#include "subtitles/QVCaption.h"
#include "subtitles/QVSubtitlesStyle.h"

#include "platform/foundation/Error.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QRectF>

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QVSubtitles;
class QVSubtitlesLayer;

class QVSubtitlesLayerDelegate {
public:
    virtual ~QVSubtitlesLayerDelegate() = default;
    virtual void subtitlesLayerDidFailToLoadSubtitlesWithError(QVSubtitlesLayer& layer,
                                                               const platform::Error& error) = 0;
};

class QVSubtitlesLayer : public QObject {
    Q_OBJECT
public:
    // Room left and right of the text, and the text's height above the bottom edge.
    static constexpr double HorizontalInset = 30;
    static constexpr double BottomMargin = 15;
    // Longest text laid out at once; a longer caption is cut there.
    static constexpr qsizetype MaximumDrawnLength = 8192;

    explicit QVSubtitlesLayer(QObject* parent = nullptr);

    void setSubtitlesDelegate(const std::weak_ptr<QVSubtitlesLayerDelegate>& delegate) { m_delegate = delegate; }
    const QVSubtitlesStyle& subtitlesStyle() const { return m_style; }
    void setSubtitlesStyle(const QVSubtitlesStyle& style);
    bool isDisplayedOnExternalScreen() const { return m_external; }
    void setDisplayedOnExternalScreen(bool external);

    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF& frame);
    double contentsScale() const { return m_contentsScale; }
    void setContentsScale(double scale);

    void loadSubtitles(const std::shared_ptr<QVSubtitles>& subtitles);
    void clearSubtitles();
    void setCaptions(const QVCaptionList& captions);
    const QVCaptionList& captions() const { return m_captions; }

    double currentPlaybackTime() const { return m_currentPlaybackTime; }
    void setCurrentPlaybackTime(double time);
    double delay() const { return m_delay; }
    void setDelay(double delay);

    // The captions shown, in the order they appeared.
    QVCaptionList currentCaptions() const;
    // Their texts, one per line.
    QString displayedText() const;
    // The font in force (none without a family).
    std::optional<QFont> font() const { return m_font; }
    // Where the text block lies in the layer (y downwards), empty with nothing shown.
    QRectF textBlockRect() const;

    // Paints the captions; the painter's origin is the frame's origin.
    void drawInContext(QPainter& painter);

signals:
    void needsDisplay();

private:
    void addPastCaption(int index);
    void addFutureCaption(int index);
    void updateCaptions();
    void updateFonts();
    struct Layout;
    std::unique_ptr<Layout> layoutText() const;

    QVSubtitlesStyle m_style;
    std::weak_ptr<QVSubtitlesLayerDelegate> m_delegate;
    QVCaptionList m_captions;
    // Indices into m_captions.
    std::vector<int> m_past;    // by end, ascending
    std::vector<int> m_current; // in order of appearance
    std::vector<int> m_future;  // by start, descending
    double m_currentPlaybackTime = 0;
    double m_delay = 0;
    double m_previousPlaybackTime = -1.0;
    double m_effectivePlaybackTime = 0;
    bool m_external = false;
    QRectF m_frame;
    double m_contentsScale = 1.0;
    quint64 m_loadGeneration = 0;
    std::optional<QFont> m_font, m_boldFont, m_italicFont, m_boldItalicFont;
    std::optional<QColor> m_foreground, m_stroke, m_background;
};
