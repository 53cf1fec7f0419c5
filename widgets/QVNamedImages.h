#pragma once
// Images that the views ask for by name and that the desktop's icon theme may lack:
// "magnet-toolbar" (a horseshoe magnet, for torrents) is always drawn here; any other
// name comes from the icon theme, and "view-refresh" falls back to a circular arrow
// drawn here when the theme has none (as on a machine without a theme). Images are
// black on transparent, to be tinted. Any thread for the drawn ones; theme lookups
// on the main thread.

#include <QImage>
#include <QSize>
#include <QString>

namespace QVNamedImages {

// The named image at `size` points and `devicePixelRatio`; a null image for a name
// neither drawn here nor in the theme.
[[nodiscard]] QImage imageNamed(const QString& name, QSize size, qreal devicePixelRatio = 1);
// The drawn ones alone, without the theme.
[[nodiscard]] QImage magnetImage(QSize size, qreal devicePixelRatio = 1);
[[nodiscard]] QImage refreshArrowImage(QSize size, qreal devicePixelRatio = 1);
// A copy whose opaque parts take `color` (the source-atop fill).
[[nodiscard]] QImage tinted(const QImage& image, const QColor& color);

} // namespace QVNamedImages
