#pragma once
// Draws the captions due at the playback time over a picture that reaches Qt as
// images: the engine gives it the subtitles, the time on every tick, the delay and
// the style, and paints drawInContext() into each frame after the picture.
//
// Main thread only; the decode and the painting of the next captions run in the
// background, and a result that arrives after a later load, clear or style change is
// dropped. Each tick touches the captions at the ends of the past and future lists
// only; needsDisplay() fires only when the captions shown change, or on a style or
// size change. The picture of the captions that come next is made on the layer's
// worker about a second before they are due, and the last few pictures are kept, so
// that the frame where the captions change only draws an image.

#include "subtitles/QVCaption.h"
#include "subtitles/QVCaptionPicture.h"
#include "subtitles/QVSubtitlesStyle.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <QColor>
#include <QFont>
#include <QImage>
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
    static constexpr double HorizontalInset = QVCaptionPictures::HorizontalInset;
    static constexpr double BottomMargin = QVCaptionPictures::BottomMargin;
    // Longest text laid out at once; a longer caption is cut there.
    static constexpr qsizetype MaximumDrawnLength = QVCaptionPictures::MaximumDrawnLength;
    // How far ahead of its start, in playback seconds, the next caption is painted.
    static constexpr double PaintAhead = 1.0;
    // Pictures of captions shown lately, kept for a seek back or a caption shown again.
    static constexpr int KeptPictures = 4;

    explicit QVSubtitlesLayer(QObject* parent = nullptr);
    // Waits for a picture the worker is painting: nothing of the layer's runs after it.
    ~QVSubtitlesLayer() override;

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
    std::optional<QFont> font() const { return m_look.font; }
    // Where the text block lies in the layer (y downwards), empty with nothing shown.
    QRectF textBlockRect() const;

    // Paints the captions; the painter's origin is the frame's origin.
    void drawInContext(QPainter& painter);
    // Whether the picture of the next captions is being made on the worker.
    bool isPaintingAhead() const { return m_paintingAhead > 0; }

signals:
    void needsDisplay();

private:
    void addPastCaption(int index);
    void addFutureCaption(int index);
    void updateCaptions();
    void updateFonts();
    // Drops the rendered captions and asks for a redraw.
    void invalidate();
    // Drops the kept pictures too: the look or the caption list changed.
    void invalidateLook();
    QVCaptionList captionsAt(const std::vector<int>& indices) const;
    // The captions shown once the next one starts, as updateCaptions() will list them.
    std::vector<int> shownWhenNextStarts() const;
    void paintNextAhead();
    void keepPicture(std::vector<int> shown, quint64 generation, QVCaptionPicture picture);
    const QVCaptionPicture* keptPicture(const std::vector<int>& shown) const;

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
    QVCaptionLook m_look;
    // Counts changes of the look and of the caption list: a picture made before one is stale.
    quint64 m_lookGeneration = 0;
    // The captions shown, rendered once per change and drawn into every frame after.
    std::optional<QVCaptionPicture> m_rendered;
    struct KeptPicture {
        std::vector<int> shown;
        quint64 generation = 0;
        QVCaptionPicture picture;
    };
    std::vector<KeptPicture> m_kept; // most recently used last
    // The caption whose picture was last asked of the worker, and for which look.
    int m_paintedAheadIndex = -1;
    quint64 m_paintedAheadGeneration = 0;
    int m_paintingAhead = 0; // pictures asked of the worker and not back yet
    const platform::DispatchQueuePtr m_worker;
};
