#pragma once
// The cell of one item in a grid: its picture, its title and subtitle under it (plain
// text, wrapped and elided), the item's annotation badges stacked from the picture's
// bottom left, the saved play position at its top left and the new mark at its top
// right. It keeps itself current from the database's position and new-mark notices, asks
// the image generator for a picture of its pixel size, magnifies the picture by 3 % while
// the pointer is over it in an active window, and opens the item's actions on a right
// click. The player window shows one, with the list titles and both badges off, for its
// next queued item. Main thread only.

#include "browse/QVCollectionViewItem.h"
#include "browse/QVImageGenerator.h"
#include "platform/foundation/NotificationCenter.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QVDatabase;
class QVariantAnimation;

class QVItemView : public QVCollectionViewItem {
public:
    struct Badge {
        QString text;
        QColor textColor;
        QColor backgroundColor;
    };

    explicit QVItemView(QWidget* parent = nullptr);
    ~QVItemView() override;

    // The database the badges come from; the shared one by default (tests give their own).
    static void setDatabase(std::shared_ptr<QVDatabase> database);
    // Opens, on a worker, the stores every cell uses (the badges' database, the image
    // generator's caches), so that the first grid's cells find them open instead of
    // creating their files on the main thread. Call at start-up, after setDatabase().
    static void openStoresInBackground();
    // The badges' texts: "@ 1h 5m" for a played interval (none for 0 or less); "new" for a
    // new item (count 0), "N new" for N new sub-items, none for -1.
    [[nodiscard]] static std::optional<QString> positionBadgeText(double playedSeconds);
    [[nodiscard]] static std::optional<QString> countBadgeText(qint64 count);
    // 20 wider and 80 higher than its picture.
    [[nodiscard]] static QSizeF imageMargin();

    const std::shared_ptr<QVItem>& item() const { return m_item; }
    // Nothing happens for the item already shown.
    void setItem(const std::shared_ptr<QVItem>& item);
    // The picture's area, a transparent child (the player's box takes clicks on it).
    QWidget* imageView() const { return m_imageView; }

    void setDisableMagnification(bool disable) { m_disableMagnification = disable; }
    void setDisableListTitles(bool disable) { m_disableListTitles = disable; }
    void setDisablePositionLabel(bool disable) { m_disablePositionLabel = disable; }
    void setDisableCountLabel(bool disable) { m_disableCountLabel = disable; }
    QColor subtitleTextColor() const { return m_subtitleColor; }
    void setSubtitleTextColor(const QColor& color);

    void setMagnified(bool magnified, bool animated);
    void prepareForReuse() override;
    void showContextMenu(const QPoint& position) override;

    // What the cell shows, for tests and the grab tools.
    const QString& titleText() const { return m_title; }
    const QString& subtitleText() const { return m_subtitle; }
    const QImage& image() const { return m_image; }
    QColor imageBackgroundColor() const { return m_imageBackground; }
    std::optional<QString> positionText() const { return m_positionText; }
    std::optional<QString> countText() const { return m_countText; }
    const QList<Badge>& annotations() const { return m_annotations; }
    qreal magnification() const { return m_magnification; }

    void updateItemPositionWithPlayedInterval(double seconds);
    void updateItemCount();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void imageDidArrive(const QImage& image, const std::shared_ptr<QVItem>& item);
    void updateImage();
    void updateLabelSizes();
    void updateAnnotations();
    void observeDatabase();
    void paintImage(QPainter& painter);
    void paintFrame(QPainter& painter, const QRectF& image) const;
    static void paintBorder(QPainter& painter, const QRectF& image);
    void paintBadges(QPainter& painter, const QRectF& image);
    void paintTitles(QPainter& painter);

    std::shared_ptr<QVItem> m_item;
    QWidget* m_imageView = nullptr;
    std::shared_ptr<QVImageGenerator> m_imageGenerator;
    // Forwards the generator's answers to the cell; dies with it.
    std::shared_ptr<QVImageGeneratorBlockDelegate> m_imageDelegate;
    QImage m_image;
    QSizeF m_requestedImageSize; // in device pixels, for m_item
    QColor m_imageBackground;
    QString m_title;
    QString m_subtitle;
    QList<QString> m_titleLines;
    QList<QString> m_subtitleLines;
    qreal m_titleHeight = 0;
    QColor m_subtitleColor;
    QList<Badge> m_annotations;
    std::optional<QString> m_positionText;
    std::optional<QString> m_countText;
    bool m_disableMagnification = false;
    bool m_disableListTitles = false;
    bool m_disablePositionLabel = false;
    bool m_disableCountLabel = false;
    qreal m_magnification = 0; // 0 normal, 1 magnified
    // The picture's frame (background, scaled picture, border) as last painted: scrolling
    // repaints it as one copy instead of blending the picture and the border again.
    struct FrameCache {
        QPixmap pixmap;
        QRectF rect;
        qint64 imageKey = 0;
        QRgb background = 0;
        qreal ratio = 0;
    } m_frameCache;
    // The shared frame cache's key: the frame's place inside its pixmap, the picture, the
    // background and the pixel ratio decide every pixel of it.
    static QString frameKey(const QRectF& placed, qint64 imageKey, QRgb background, qreal ratio);
    QVariantAnimation* m_magnifier = nullptr;
    std::vector<platform::ScopedObserver> m_observers;
};
