/*
 * Supplies one icon for each preferences pane. iconForPane picks by index: the first two panes go
 * through themed, which prefers the desktop theme's icon and draws one only when the theme has
 * none, the next two are drawn directly, and the last is a shared image. The drawing functions
 * only issue painter calls; drawn owns the pixmap and sets up the pen they start from.
 */
#include "browse/QVSettingsIcons.h"

#include "widgets/QVNamedImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace QVSettingsIcons {

namespace {

constexpr int Side = 32;
const QColor Ink(70, 70, 75);

using Drawing = void (*)(QPainter&);

// The pixmap holds 64 by 64 real pixels, but its ratio of 2 lets the drawing functions work in
// coordinates from 0 to 32 and still look sharp on dense screens.
QIcon drawn(Drawing draw) {
    QPixmap pixmap(Side * 2, Side * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Ink, 2));
    draw(painter);
    return QIcon(pixmap);
}

void gear(QPainter& p) {
    const QPointF c(Side / 2.0, Side / 2.0);
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        const double a = qDegreesToRadians(i * 45.0);
        // For i = 2 the angle is 90 degrees and the tooth is centred on (16, 27). The body painted
        // next reaches 11 from the centre with its pen, so only the outer half of each tooth
        // shows.
        teeth.addEllipse(c + QPointF(std::cos(a), std::sin(a)) * 11, 3.2, 3.2);
    }
    p.fillPath(teeth, Ink);
    p.setBrush(Ink);
    p.drawEllipse(c, 10, 10);
    p.setBrush(Qt::white);
    p.drawEllipse(c, 4, 4);
}

void folder(QPainter& p) {
    QPainterPath path;
    path.moveTo(3, 9);
    path.lineTo(12, 9);
    path.lineTo(15, 12);
    path.lineTo(29, 12);
    path.lineTo(29, 27);
    path.lineTo(3, 27);
    path.closeSubpath();
    p.setBrush(QColor(110, 160, 220));
    p.drawPath(path);
}

void television(QPainter& p) {
    p.setBrush(QColor(230, 230, 235));
    p.drawRoundedRect(QRectF(3, 8, 26, 17), 3, 3);
    p.drawLine(QPointF(11, 3), QPointF(16, 8));
    p.drawLine(QPointF(21, 3), QPointF(16, 8));
    p.drawLine(QPointF(10, 28), QPointF(22, 28));
}

void subtitles(QPainter& p) {
    p.setBrush(QColor(230, 230, 235));
    p.drawRoundedRect(QRectF(3, 6, 26, 20), 3, 3);
    p.drawLine(QPointF(8, 17), QPointF(18, 17));
    p.drawLine(QPointF(20, 17), QPointF(24, 17));
    p.drawLine(QPointF(8, 21), QPointF(14, 21));
    p.drawLine(QPointF(16, 21), QPointF(24, 21));
}

QIcon themed(const char* name, Drawing fallback) {
    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    return icon.isNull() ? drawn(fallback) : icon;
}

} // namespace

QIcon iconForPane(int index) {
    switch (index) {
    case 0: return themed("preferences-system", gear);
    case 1: return themed("folder", folder);
    case 2: return drawn(television);
    case 3: return drawn(subtitles);
    case 4: return QIcon(QPixmap::fromImage(QVNamedImages::magnetImage(QSize(Side, Side), 2)));
    default: return {};
    }
}

} // namespace QVSettingsIcons
