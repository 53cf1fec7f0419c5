/*
 * Draws an avatar once into a cached picture and paints that picture beside the title. Setters
 * that change the avatar's look, and the pointer entering or leaving, go through updateImage(),
 * which renders m_image again; paintEvent() only copies it and adds the title, the chevron and the
 * focus ring. setUser() drives the loading: it drops the old request and picture, shows the
 * placeholder, then asks the store for the new picture. An answer counts only while its generation
 * number still equals m_imageGeneration.
 */
#include "widgets/QVUserButton.h"

#include "catalogue/QVUser.h"
#include "core/kd/KDImageStore.h"
#include "platform/foundation/Bundle.h"
#include "widgets/QVControlsGeometry.h"
#include "widgets/QVDrawing.h"

#include <QPainter>

#include <cmath>
#include <QPainterPath>
#include <QPointer>

using namespace Qt::StringLiterals;
namespace Geometry = QVControlsGeometry;

namespace {

// The gap between avatar and title. naturalSize() and paintEvent() must both use it, or the title
// is elided at the button's own preferred width.
constexpr qreal Spacing = 4;

// A generic person, head and shoulders, filling `box` (y-up).
QPainterPath silhouette(const QRectF& box) {
    const qreal w = box.width(), h = box.height();
    QPainterPath person;
    // In a 20 by 20 box at the origin the head is centred at (10, 12.8) with radius 4, so it spans
    // y 8.8 to 16.8.
    person.addEllipse(QPointF(box.center().x(), box.y() + h * 0.64), w * 0.2, h * 0.2);
    // In the same box the shoulders span y -7 to 8. Their lower part falls outside the box, and
    // the caller's circular clip cuts it off.
    person.addEllipse(QRectF(box.x() + w * 0.12, box.y() - h * 0.35, w * 0.76, h * 0.75));
    return person;
}

} // namespace

QVUserButton::QVUserButton(QWidget* parent) : QVTrackingButton(parent) {
    QFont buttonFont = font();
    buttonFont.setPixelSize(12);
    setFont(buttonFont);
    setUser(nullptr);
}

QVUserButton::~QVUserButton() { cancelImageRequest(); }

QColor QVUserButton::drawColor() { return QColor::fromRgbF(33 / 255.0f, 33 / 255.0f, 33 / 255.0f, 1); }

void QVUserButton::cancelImageRequest() {
    // Raising the number even without a request makes any completion still on its way stale,
    // whatever cancel() manages to stop.
    ++m_imageGeneration;
    if (m_imageRequest)
        m_imageRequest->cancel();
    m_imageRequest.reset();
}

void QVUserButton::setUser(std::shared_ptr<QVUser> user) {
    // Must come before the early return below, so that signing out also drops the earlier user's
    // request.
    cancelImageRequest();
    m_user = std::move(user);
    updateTitle();
    // The old picture goes at once, so the previous user's face is not shown while the new one
    // loads.
    m_userImage = QImage();
    updateImage();
    if (!m_user || m_user->imageURL().isEmpty())
        return;
    // The store is chosen at the time of the request, so setImageStore() affects later setUser()
    // calls and does not reload the current avatar.
    const std::shared_ptr<KDImageStore>& store = m_imageStore ? m_imageStore : KDImageStore::sharedStore();
    QPointer<QVUserButton> self(this);
    // On a new button the constructor leaves the count at 1. A first user with a picture takes it
    // to 2 by cancelling and 3 by asking, a second one to 4 and 5, so the first answer, carrying
    // 3, is dropped.
    const quint64 generation = ++m_imageGeneration;
    auto request = store->requestImageWithURL(
        m_user->imageURL(), [self, generation](const QImage& image, const QUrl&, const std::optional<platform::Error>&) {
            // Only the latest user's avatar counts; a failed or undecodable one leaves the
            // placeholder.
            if (!self || self->m_imageGeneration != generation)
                return;
            // Cleared before the null check, so isLoadingImage() turns false after a failure too.
            self->m_imageRequest.reset();
            if (image.isNull())
                return;
            self->m_userImage = image;
            self->updateImage();
        });
    // Empty when the store answered before the call returned.
    m_imageRequest = std::move(request);
}

void QVUserButton::updateTitle() {
    QString title;
    if (m_showsUsername)
        title = m_user ? m_user->username() : platform::Bundle::main().localizedString(u"Sign In"_s);
    setText(title);
    // The title is part of sizeHint(), so the layout has to ask for it again.
    updateGeometry();
}

void QVUserButton::setImageSize(const QSizeF& size) {
    m_imageSize = size;
    updateImage();
    updateGeometry();
}

void QVUserButton::setAllowsEditing(bool allows) {
    m_allowsEditing = allows;
    updateImage();
}

void QVUserButton::setShowsUsername(bool shows) {
    m_showsUsername = shows;
    updateTitle();
}

void QVUserButton::setDrawsArrow(bool draws) {
    m_drawsArrow = draws;
    // A repaint is enough: the size hint does not depend on this flag.
    update();
}

void QVUserButton::updateImage() {
    // Rendered ahead of painting, so whatever changes an input of the picture has to call this;
    // update() alone would show the old one.
    m_image = imageWithOverlayEdit(m_allowsEditing && mouseInside(), devicePixelRatioF());
    update();
}

QImage QVUserButton::imageWithOverlayEdit(bool edit, qreal devicePixelRatio) const {
    const QSizeF size = m_imageSize;
    QImage image = QVDrawing::newImage(size, devicePixelRatio);
    QPainter painter(&image);
    QVDrawing::beginYUp(painter, size.height(), devicePixelRatio);
    const QRectF circle = Geometry::avatarCircle(size);
    QPainterPath ring;
    ring.addEllipse(circle);
    painter.save();
    painter.setClipPath(ring);
    if (!m_userImage.isNull()) {
        // Images are y-down: undo the flip for the picture itself.
        painter.save();
        // The two steps map y to top + bottom - y, which turns the circle's box onto itself. With
        // edges at 1 and 21, y 1 lands on 21 and the picture stands upright in place.
        painter.translate(0, circle.bottom() + circle.top());
        painter.scale(1, -1);
        painter.drawImage(circle, m_userImage);
        painter.restore();
    } else {
        painter.fillPath(silhouette(circle), Qt::black);
        // With y pointing up, circle.y() is the lower edge, so the strip lies at the bottom of the
        // avatar.
        painter.fillRect(QRectF(circle.x(), circle.y(), circle.width(), Geometry::placeholderStripHeight(size)),
                         Qt::black);
    }
    painter.restore();
    QPen pen(drawColor(), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Puts the one-unit ring line on pixel centres. The shift stays in force for the tint and the
    // "edit" shade below.
    painter.translate(0.5, 0.5);
    painter.strokePath(ring, pen);
    if (m_userImage.isNull()) {
        // Tints what was drawn (silhouette, strip, ring) and keeps the rest transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        // Starts at -0.5 to cancel the shift above, so the tint covers the whole image.
        painter.fillRect(QRectF(-0.5, -0.5, size.width(), size.height()), drawColor());
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (edit) {
        painter.fillPath(ring, QColor(0, 0, 0, 102));
        const QString word = platform::Bundle::main().localizedString(u"edit"_s);
        const QFontMetricsF metrics(font());
        const QSizeF textSize(metrics.horizontalAdvance(word), metrics.height());
        const QPointF origin = Geometry::editTextOrigin(size, textSize);
        // Text is laid out y-down: its box's bottom stands at the y-up origin, still
        // shifted by half a point like the ring.
        painter.resetTransform();
        painter.setFont(font());
        painter.setPen(QColor(255, 255, 255, 230));
        // Turns the y-up bottom of the text into a y-down top. In an image 23 high, with origin y
        // 5 and text height 14, it is 23 - 5 - 14 - 0.5 = 3.5; the ascent is then added because
        // drawText() takes the baseline.
        const qreal top = size.height() - origin.y() - textSize.height() - 0.5;
        painter.drawText(QPointF(origin.x() + 0.5, top + metrics.ascent()), word);
    }
    return image;
}

QSizeF QVUserButton::naturalSize() const {
    const QFontMetricsF metrics(font());
    // An avatar 23 wide with a title 40 wide gives 23 + 4 + 40 = 67. With an empty title the gap
    // is dropped too and the width stays 23.
    qreal width = m_imageSize.width();
    if (!text().isEmpty())
        width += Spacing + metrics.horizontalAdvance(text());
    return QSizeF(width, std::max(m_imageSize.height(), metrics.height()));
}

// Rounded up: a width rounded down leaves the title a fraction too little room, and it
// is drawn elided.
QSize QVUserButton::sizeThatFits() const {
    const QSizeF fits = Geometry::userSizeThatFits(naturalSize());
    return QSize(int(std::ceil(fits.width())), int(std::ceil(fits.height())));
}

void QVUserButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const qreal imageY = Geometry::centredTitleY(bounds, m_imageSize.height());
    painter.drawImage(QRectF(QPointF(0, imageY), m_imageSize), m_image);
    if (!text().isEmpty()) {
        const QFontMetricsF metrics(font());
        const qreal textX = m_imageSize.width() + Spacing;
        // In a button 100 wide with a 23 wide avatar, the title has 100 - 27 - 16 = 57 with the
        // chevron and 73 without. A very narrow button makes this negative, hence the clamp to 0
        // below.
        const qreal room = bounds.width() - textX - (m_drawsArrow ? 16 : 0);
        const QString title = metrics.elidedText(text(), Qt::ElideRight, std::max<qreal>(0, room));
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(QPointF(textX, Geometry::centredTitleY(bounds, metrics.height()) + metrics.ascent()), title);
    }
    if (m_drawsArrow) {
        const auto chevron = Geometry::userChevron(bounds);
        painter.setPen(QPen(drawColor(), 2));
        painter.drawPolyline(chevron.data(), int(chevron.size()));
    }
    paintFocusRing(painter, 5);
}
