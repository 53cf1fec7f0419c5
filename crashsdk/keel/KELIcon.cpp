/*
 * Holds an icon's bytes with their hash, and takes the application's window icon. An icon made
 * from data has its bytes from the start, while one made from an image gets them in encode(),
 * which data() and dataHash() both run first. KELAppIconUtility keeps the first icon it manages to
 * take, under its mutex.
 */
#include "crashsdk/keel/KELIcon.h"

#include "crashsdk/keel/KELHex.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QThread>

KELIcon::KELIcon(QByteArray data, QString dataHash, QSizeF size, bool prerendered)
    : size_(size), prerendered_(prerendered), data_(std::move(data)), dataHash_(std::move(dataHash)) {
    // Uses up the once_flag, so encode() never tries to encode the null image_ of an icon that
    // already has its bytes.
    std::call_once(encoded_, [] {});
}

KELIcon::KELIcon(const QByteArray& data, QSizeF size, bool prerendered)
    : KELIcon(data, KELSHA1HexStringFromData(data), size, prerendered) {}

KELIcon::KELIcon(const QByteArray& data, QSizeF size)
    : KELIcon(data, size, true) {}

KELIcon::KELIcon(const QImage& image)
    : image_(image), size_(image.size()) {}

std::shared_ptr<KELIcon> KELIcon::iconWithImage(const QImage& image) {
    if (image.isNull())
        return nullptr;
    return std::shared_ptr<KELIcon>(new KELIcon(image));
}

void KELIcon::encode() const {
    // Concurrent first readers wait for one encoding. A failed one also counts as done, so data
    // and hash then stay empty.
    std::call_once(encoded_, [this] {
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image_.save(&buffer, "PNG"))
            return;
        data_ = png;
        dataHash_ = KELSHA1HexStringFromData(png);
    });
}

QByteArray KELIcon::data() const {
    encode();
    return data_;
}

QString KELIcon::dataHash() const {
    encode();
    return dataHash_;
}

std::shared_ptr<KELIcon> KELAppIconUtility::applicationIcon() {
    std::lock_guard lock(mutex_);
    if (icon_)
        return icon_;
    // The window icon is a GUI object: it is read on the main thread only.
    if (!qGuiApp || QThread::currentThread() != qGuiApp->thread())
        return nullptr;
    const QIcon icon = QGuiApplication::windowIcon();
    QSize largest;
    for (const QSize& size : icon.availableSizes()) {
        if (size.width() * size.height() > largest.width() * largest.height())
            largest = size;
    }
    if (icon.isNull() || largest.isEmpty())
        return nullptr;
    // An image that comes out null leaves icon_ empty, so the next call tries again.
    icon_ = KELIcon::iconWithImage(icon.pixmap(largest).toImage());
    return icon_;
}
