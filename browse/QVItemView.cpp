/*
 * Shows one item as a picture with titles and badges, filled in piece by piece. setItem takes the
 * texts and annotations at once and asks the image generator and the database for the rest; their
 * answers arrive in callbacks that store a value and call update(), and painting works from what
 * is stored. A cell can get another item while a request is open, so each answer is compared with
 * m_item before use. resizeEvent wraps the texts again and requests a picture of the new size. The
 * switches for list titles and badges are read while values are computed, so set them before
 * setItem.
 */
#include "browse/QVItemView.h"

#include "browse/QVAction.h"
#include "browse/QVCellText.h"
#include "browse/QVGridGeometry.h"
#include "catalogue/QVDatabase.h"
#include "core/QVFormatter.h"
#include "libraries/QVAnnotation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "widgets/ErrorAlerts.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QVariantAnimation>

namespace {

// One slot for the whole process, shared by all cells; while it is null, database() falls back to
// the shared database.
std::shared_ptr<QVDatabase>& customDatabase() {
    static std::shared_ptr<QVDatabase> database;
    return database;
}

const std::shared_ptr<QVDatabase>& database() {
    return customDatabase() ? customDatabase() : QVDatabase::sharedDatabase();
}

QFont systemFont(qreal points, bool bold = false) {
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

const QColor PositionBackground = QColor::fromRgbF(0, 122 / 255.0, 1.0);
const QColor CountBackground = QColor::fromRgbF(1.0, 59 / 255.0, 48 / 255.0);
constexpr qreal BadgeFontSize = 11;
constexpr qreal TitleMaxHeight = 40;
constexpr qreal SubtitleMaxHeight = 30;

// Rounded up to whole units so that the text is not cut; the 6 extra leave 3 on each side of it.
QSizeF badgeSize(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    return {std::ceil(metrics.horizontalAdvance(text)) + 6, std::ceil(metrics.height())};
}

void paintBadge(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
                const QColor& background) {
    QPainterPath path;
    path.addRoundedRect(rect, 3, 3);
    painter.fillPath(path, background);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, text);
}

} // namespace

QVItemView::QVItemView(QWidget* parent)
    : QVCollectionViewItem(parent)
    , m_imageGenerator(QVImageGenerator::create())
    , m_imageDelegate(std::make_shared<QVImageGeneratorBlockDelegate>(
          [this](const QImage& image, const std::shared_ptr<QVItem>& item, const QUrl&, const auto&) {
              imageDidArrive(image, item);
          }))
    , m_subtitleColor(QColor::fromRgbF(0.5, 0.5, 0.5)) {
    // The delegate's callback captures this, so it must not be called once the cell is gone; the
    // destructor cancels the generator for that reason.
    m_imageGenerator->setDelegate(m_imageDelegate);
    m_imageView = new QWidget(this);
    m_imageView->setAttribute(Qt::WA_TranslucentBackground);
    m_magnifier = new QVariantAnimation(this);
    // Each animation step stores the current factor and repaints; paintImage turns the factor into
    // a rectangle.
    connect(m_magnifier, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_magnification = value.toReal();
        update();
    });
    setAttribute(Qt::WA_Hover);
    observeDatabase();
    // Places the picture area before the first real resize. The event argument is unused, so null
    // is fine, and with no item yet no picture is requested.
    resizeEvent(nullptr);
}

QVItemView::~QVItemView() {
    // The observers go first, so that no notice reaches the cell while the rest of it is torn
    // down.
    m_observers.clear();
    m_imageGenerator->cancel();
}

void QVItemView::setDatabase(std::shared_ptr<QVDatabase> newDatabase) {
    customDatabase() = std::move(newDatabase);
}

void QVItemView::openStoresInBackground() {
    platform::DispatchQueue::global(platform::DispatchPriority::Default)->async([] {
        (void)database();
        QVImageGenerator::openDefaultStores();
    });
}

std::optional<QString> QVItemView::positionBadgeText(double playedSeconds) {
    // Written as a negated comparison so that NaN also gives no badge.
    if (!(playedSeconds > 0))
        return std::nullopt;
    return QStringLiteral("@ %1").arg(QVFormatter::stringFromAbbreviatedDuration(playedSeconds));
}

std::optional<QString> QVItemView::countBadgeText(qint64 count) {
    if (count < 0)
        return std::nullopt;
    return count == 0 ? QVItemView::tr("new") : QVItemView::tr("%1 new").arg(count);
}

QSizeF QVItemView::imageMargin() {
    return {QVGridGeometry::ImageMarginWidth, QVGridGeometry::ImageMarginHeight};
}

void QVItemView::observeDatabase() {
    // The callbacks hold a QPointer, which turns null when the widget is destroyed, so a late
    // notice or answer finds no cell and does nothing.
    QPointer<QVItemView> self(this);
    m_observers.emplace_back(QString(QVDatabaseDidUpdateItemPosition), nullptr,
                             [self](const platform::Notification& notification) {
                                 if (self && self->m_item &&
                                     QVDatabase::positionNotificationAffectsItem(notification, self->m_item))
                                     self->updateItemPositionWithPlayedInterval(
                                         notification.userInfo.value(QStringLiteral("played-interval")).toDouble());
                             });
    // The position notice carries the new value in its user info, but this one only says that
    // something changed, so the count is asked for again.
    m_observers.emplace_back(QString(QVDatabaseDidChangeItemNewNotification), nullptr,
                             [self](const platform::Notification& notification) {
                                 if (self && self->m_item &&
                                     QVDatabase::isNewNotificationAffectsItem(notification, self->m_item))
                                     self->updateItemCount();
                             });
}

void QVItemView::setSubtitleTextColor(const QColor& color) {
    m_subtitleColor = color;
    update();
}

void QVItemView::setItem(const std::shared_ptr<QVItem>& item) {
    // Compares pointers, not contents: another object for the same title goes through the full
    // update.
    if (item == m_item)
        return;
    m_item = item;
    m_image = QImage();
    // Forgetting the size makes updateImage request a picture for the new item even though the
    // cell has not been resized.
    m_requestedImageSize = QSizeF();
    const std::optional<QColor> background = item ? item->imageBackgroundColor() : std::nullopt;
    m_imageBackground = background && background->isValid() ? *background : QColor::fromRgbF(0.7, 0.7, 0.7);
    std::optional<QString> title = item ? std::optional(item->title()) : std::nullopt;
    std::optional<QString> subtitle = item ? item->subtitle() : std::nullopt;
    // List texts replace the plain ones one by one: an item with a list title but no list subtitle
    // keeps its normal subtitle.
    if (item && !m_disableListTitles) {
        if (auto listTitle = item->listTitle())
            title = listTitle;
        if (auto listSubtitle = item->listSubtitle())
            subtitle = listSubtitle;
    }
    m_title = title.value_or(QString());
    m_subtitle = subtitle.value_or(QString());
    updateImage();
    updateLabelSizes();
    updateAnnotations();
    // Clears the previous item's position badge at once, since the saved position is only known
    // when the database answers.
    updateItemPositionWithPlayedInterval(0);
    if (item && !m_disablePositionLabel) {
        QPointer<QVItemView> self(this);
        database()->savedPositionWithItem(item, [self](const std::shared_ptr<QVItem>& answered, double, double played,
                                                       double) {
            if (self && self->m_item == answered)
                self->updateItemPositionWithPlayedInterval(played);
        });
    }
    updateItemCount();
    update();
}

void QVItemView::updateImage() {
    const QSizeF size = QVGridGeometry::imageRect(QSizeF(this->size())).size();
    // An empty size is not remembered, so a later resize to a real size still starts the request.
    if (!m_item || size.isEmpty())
        return;
    // A cell laid out before it is shown gets its resize event only when shown: the same
    // size again must not start the same image a second time.
    const QSizeF pixels = size * devicePixelRatioF();
    if (pixels == m_requestedImageSize)
        return;
    m_requestedImageSize = pixels;
    m_imageGenerator->generateImageForItem(m_item, pixels);
}

void QVItemView::imageDidArrive(const QImage& image, const std::shared_ptr<QVItem>& item) {
    // Drops a picture for an item the cell no longer shows, which would otherwise appear under the
    // wrong title. A null image leaves the background colour in place.
    if (image.isNull() || item != m_item)
        return;
    m_image = image;
    update();
}

// Wraps the texts to the picture's width. The fonts, 13 and 11 points, must match those in
// paintTitles, or the lines broken here would not fit when drawn there.
void QVItemView::updateLabelSizes() {
    const QRectF image = QVGridGeometry::imageRect(QSizeF(size()));
    const QVCellText title = QVCellText::layout(m_title, systemFont(13), image.width(), TitleMaxHeight);
    const QVCellText subtitle = QVCellText::layout(m_subtitle, systemFont(11), image.width(), SubtitleMaxHeight);
    m_titleLines = title.lines;
    m_titleHeight = title.height();
    m_subtitleLines = subtitle.lines;
}

void QVItemView::updateAnnotations() {
    m_annotations.clear();
    if (!m_item)
        return;
    for (const auto& annotation : m_item->annotations().value_or(QList<std::shared_ptr<QVAnnotation>>()))
        if (annotation)
            m_annotations << Badge{annotation->text(), annotation->textColor(), annotation->backgroundColor()};
}

void QVItemView::updateItemPositionWithPlayedInterval(double seconds) {
    m_positionText = m_disablePositionLabel ? std::nullopt : positionBadgeText(seconds);
    update();
}

void QVItemView::updateItemCount() {
    // Without an item or with the badge switched off, the old text is removed here; otherwise it
    // stays until the answer replaces it.
    if (m_disableCountLabel || !m_item) {
        m_countText.reset();
        update();
        return;
    }
    QPointer<QVItemView> self(this);
    database()->newCountWithItem(m_item, [self](const std::shared_ptr<QVItem>& answered, qint64 count) {
        if (!self || self->m_item != answered)
            return;
        self->m_countText = countBadgeText(count);
        self->update();
    });
}

// Also the way to a sharper or smaller picture: updateImage compares the new pixel size with the
// last one requested and asks again only when they differ.
void QVItemView::resizeEvent(QResizeEvent*) {
    m_imageView->setGeometry(QVGridGeometry::imageRect(QSizeF(size())).toRect());
    updateImage();
    updateLabelSizes();
}

void QVItemView::setMagnified(bool magnified, bool animated) {
    // A running animation is stopped first, so that its next step cannot overwrite the value set
    // below.
    m_magnifier->stop();
    const qreal target = magnified ? 1 : 0;
    if (!animated || qFuzzyCompare(m_magnification, target)) {
        m_magnification = target;
        update();
        return;
    }
    // Starts from the current factor rather than from 0 or 1, so that a pointer leaving halfway
    // through the growth shrinks the picture without a jump.
    m_magnifier->setStartValue(m_magnification);
    m_magnifier->setEndValue(target);
    m_magnifier->setDuration(100);
    m_magnifier->start();
}

void QVItemView::enterEvent(QEnterEvent*) {
    if (!m_disableMagnification && window()->isActiveWindow())
        setMagnified(true, true);
}

void QVItemView::leaveEvent(QEvent*) {
    setMagnified(false, true);
}

// A recycled cell must not appear magnified or focused for its next item, so both are reset
// without animation. The item's own data is replaced later by setItem.
void QVItemView::prepareForReuse() {
    setMagnified(false, false);
    setShowsFocusRing(false);
}

void QVItemView::contextMenuEvent(QContextMenuEvent* event) {
    showContextMenu(event->pos());
}

void QVItemView::showContextMenu(const QPoint& position) {
    if (!m_item)
        return;
    QPointer<QVItemView> self(this);
    // The actions come through a callback, so the cell may be gone or show another item by then;
    // in those cases, or with no actions, no menu opens.
    QVAction::actionsWithItem(m_item, [self, position](const std::shared_ptr<QVItem>& item,
                                                        const std::optional<QVAction::ActionList>& actions) {
        if (!self || self->m_item != item || !actions || actions->isEmpty())
            return;
        QMenu menu(QVItemView::tr("Actions"), self);
        for (const auto& action : *actions) {
            if (action->isSeparator()) {
                menu.addSeparator();
                continue;
            }
            menu.addAction(action->title(), [action] {
                action->runWithCompletion([](const std::optional<platform::Error>& error) {
                    if (error)
                        ErrorQV::showErrorAlertWithError(*error);
                });
            });
        }
        menu.exec(self->mapToGlobal(position));
    });
}

void QVItemView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintImage(painter);
    paintTitles(painter);
}

void QVItemView::paintImage(QPainter& painter) {
    const QRectF plain = QVGridGeometry::imageRect(QSizeF(size()));
    if (plain.isEmpty())
        return;
    const QRectF magnified = QVGridGeometry::magnifiedRect(plain);
    // Blends position and size between the two rectangles: factor 0 gives the plain one, 1 the
    // magnified one, and 0.5 the rectangle halfway between.
    const QRectF image(plain.topLeft() + (magnified.topLeft() - plain.topLeft()) * m_magnification,
                       plain.size() + (magnified.size() - plain.size()) * m_magnification);
    const QRect aligned = image.toAlignedRect();
    const qreal ratio = devicePixelRatioF();
    FrameCache& cache = m_frameCache;
    // A direct copy needs a rectangle on whole pixels and a picture of exactly its device size:
    // 160 x 90 at a ratio of 2 takes a 320 x 180 picture. During magnification, or while the
    // picture is still missing, the frame path below is used.
    if (QRectF(aligned) == image && !m_image.isNull() &&
        m_image.size() == (QSizeF(aligned.size()) * ratio).toSize()) {
        // The usual case, a picture made for this cell at rest: drawn as it is, which is a
        // copy, rather than through a frame of its own (fresh memory for every cell).
        cache = FrameCache();
        painter.drawImage(image, m_image);
        paintBorder(painter, image);
    } else if (cache.rect != image || cache.imageKey != m_image.cacheKey() ||
               cache.background != m_imageBackground.rgba() || cache.ratio != ratio) {
        // Frames are shared between cells: a reload hands the cells the same pictures
        // again, and a recycled cell finds its new item's frame already painted.
        const QString key = frameKey(image.translated(-aligned.topLeft()), m_image.cacheKey(),
                                     m_imageBackground.rgba(), ratio);
        // The key uses the rectangle relative to the pixmap's corner, so cells at different places
        // can share a frame. On a hit, find fills cache.pixmap and the painting is skipped.
        if (!QPixmapCache::find(key, &cache.pixmap)) {
            cache.pixmap = QPixmap(aligned.size() * ratio);
            cache.pixmap.setDevicePixelRatio(ratio);
            cache.pixmap.fill(Qt::transparent);
            QPainter framePainter(&cache.pixmap);
            // The frame is painted in the cell's coordinates; this shift brings the aligned corner
            // to the pixmap's origin and keeps any fraction of a pixel in the placement.
            framePainter.translate(-aligned.topLeft());
            paintFrame(framePainter, image);
            framePainter.end();
            QPixmapCache::insert(key, cache.pixmap);
        }
        // Recorded after a hit as well as after painting, so that the next repaint with the same
        // values needs neither a key nor a lookup.
        cache.rect = image;
        cache.imageKey = m_image.cacheKey();
        cache.background = m_imageBackground.rgba();
        cache.ratio = ratio;
    }
    // The pixmap is null after the direct copy above, which prevents the picture from being drawn
    // twice.
    if (!cache.pixmap.isNull())
        painter.drawPixmap(aligned.topLeft(), cache.pixmap);
    // The focus ring and the badges are drawn on top of the frame and not into it, so they can
    // change without making the cached frame stale.
    if (showsFocusRing()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
        painter.drawRect(image.adjusted(-2, -2, 2, 2));
    }
    paintBadges(painter, image);
}

QString QVItemView::frameKey(const QRectF& placed, qint64 imageKey, QRgb background, qreal ratio) {
    return QStringLiteral("qvframe:%1:%2:%3:%4:%5:%6:%7")
        .arg(placed.x())
        .arg(placed.y())
        .arg(placed.width())
        .arg(placed.height())
        .arg(imageKey)
        .arg(background)
        .arg(ratio);
}

void QVItemView::paintFrame(QPainter& painter, const QRectF& image) const {
    painter.fillRect(image, m_imageBackground);
    if (!m_image.isNull()) {
        // Keeps the picture's proportions and leaves the background visible beside it: a 400 x 300
        // picture in a 160 x 90 frame is drawn 120 x 90, with 20 free on each side.
        QSizeF drawn = m_image.deviceIndependentSize().scaled(image.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), drawn);
        target.moveCenter(image.center());
        painter.drawImage(target, m_image);
    }
    paintBorder(painter, image);
}

void QVItemView::paintBorder(QPainter& painter, const QRectF& image) {
    // Four filled strips rather than a stroked rectangle. A translucent fill of many rows is
    // handed by the raster engine to its worker threads, and the painting thread waits for
    // them: a grid of fresh cells would pay that hand-over twice per cell. The sides are
    // filled in runs short enough to stay on this thread.
    constexpr int rowsPerRun = 48;
    const QColor border = QColor::fromRgbF(0.3, 0.3, 0.3, 0.42);
    const QRect edge = image.toRect();
    // With fewer than two rows or columns the opposite strips would fall on each other and the
    // translucent colour would be laid on twice.
    if (edge.width() < 2 || edge.height() < 2) {
        painter.fillRect(edge, border);
        return;
    }
    painter.fillRect(QRect(edge.left(), edge.top(), edge.width(), 1), border);
    painter.fillRect(QRect(edge.left(), edge.bottom(), edge.width(), 1), border);
    // The sides leave out the first and last row, which the horizontal strips already cover, so
    // the corners are not darkened. For 100 rows from 0, bottom() is 99 and the runs start at 1,
    // 49 and 97 with 48, 48 and 2 rows.
    for (int y = edge.top() + 1; y < edge.bottom(); y += rowsPerRun) {
        const int rows = std::min(rowsPerRun, edge.bottom() - y);
        painter.fillRect(QRect(edge.left(), y, 1, rows), border);
        painter.fillRect(QRect(edge.right(), y, 1, rows), border);
    }
}

void QVItemView::paintBadges(QPainter& painter, const QRectF& image) {
    const QFont badgeFont = systemFont(BadgeFontSize);
    if (m_positionText)
        paintBadge(painter, QVGridGeometry::positionBadgeRect(image, badgeSize(*m_positionText, badgeFont)),
                   *m_positionText, badgeFont, Qt::white, PositionBackground);
    if (m_countText)
        paintBadge(painter, QVGridGeometry::countBadgeRect(image, badgeSize(*m_countText, badgeFont)), *m_countText,
                   badgeFont, Qt::white, CountBackground);
    const QFont annotationFont = systemFont(11, true);
    QList<QSizeF> sizes;
    // The two bounds together fix the height at 15 and keep the width at least 10 below the
    // picture's, but not negative in a very narrow cell.
    for (const Badge& badge : m_annotations)
        sizes << badgeSize(badge.text, annotationFont).boundedTo(QSizeF(image.width() - 10, 15)).expandedTo(QSizeF(0, 15));
    const QList<QRectF> rects = QVGridGeometry::annotationRects(image, sizes);
    // Rectangle i belongs to annotation i, so annotationRects must keep the order of the sizes.
    // The loop runs over the rectangles: an annotation that gets none is not painted.
    for (int i = 0; i < rects.size(); ++i)
        paintBadge(painter, rects.at(i), m_annotations.at(i).text, annotationFont, m_annotations.at(i).textColor,
                   m_annotations.at(i).backgroundColor);
}

void QVItemView::paintTitles(QPainter& painter) {
    const QRectF image = QVGridGeometry::imageRect(QSizeF(size()));
    const QFont titleFont = systemFont(13);
    // Rounded so that each line advances by whole units.
    const qreal titleLine = std::round(QFontMetricsF(titleFont).lineSpacing());
    painter.setFont(titleFont);
    painter.setPen(palette().color(QPalette::WindowText));
    QRectF line = QVGridGeometry::titleRect(image, titleLine);
    for (const QString& text : m_titleLines) {
        painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, text);
        line.translate(0, titleLine);
    }
    const QFont subtitleFont = systemFont(11);
    const qreal subtitleLine = std::round(QFontMetricsF(subtitleFont).lineSpacing());
    painter.setFont(subtitleFont);
    painter.setPen(m_subtitleColor);
    // The subtitle starts from the title's measured height, so it moves up under a one-line title.
    // updateLabelSizes must have run for the current texts and size before this.
    line = QVGridGeometry::subtitleRect(image, m_titleHeight, subtitleLine);
    for (const QString& text : m_subtitleLines) {
        painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, text);
        line.translate(0, subtitleLine);
    }
}
