#pragma once
// The application's icon as the kit sends it: PNG bytes, their SHA-1, the size and a
// prerendered flag. An icon made from an image is encoded to PNG on first use of its
// bytes, off the caller's path, so that taking the icon at start costs little.
// Thread-safe after creation. KELAppIconUtility reads the application's icon on the main
// thread only (a read elsewhere gives what was already taken).

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>
#include <mutex>

class KELIcon {
public:
    KELIcon(QByteArray data, QString dataHash, QSizeF size, bool prerendered);
    KELIcon(const QByteArray& data, QSizeF size, bool prerendered); // hash of the data
    KELIcon(const QByteArray& data, QSizeF size);                   // prerendered
    // An icon of the image's size, prerendered, encoded lazily; nothing for a null image.
    static std::shared_ptr<KELIcon> iconWithImage(const QImage& image);

    [[nodiscard]] QByteArray data() const;
    [[nodiscard]] QString dataHash() const; // empty when the image cannot be encoded
    [[nodiscard]] QSizeF size() const { return size_; }
    [[nodiscard]] bool prerendered() const { return prerendered_; }
    [[nodiscard]] double surfaceArea() const { return size_.width() * size_.height(); }
    [[nodiscard]] bool isWithinMaxSurfaceArea() const { return surfaceArea() <= 1048576.0; }
    [[nodiscard]] bool largerThanSize(double width, double height) const { return surfaceArea() > width * height; }

private:
    explicit KELIcon(const QImage& image);
    void encode() const;

    QImage image_;
    QSizeF size_;
    bool prerendered_ = true;
    mutable std::once_flag encoded_;
    mutable QByteArray data_;
    mutable QString dataHash_;
};

class KELAppIconUtility {
public:
    // The application's window icon at its largest size; taken once, or again on the next
    // read while there is none.
    std::shared_ptr<KELIcon> applicationIcon();

private:
    std::mutex mutex_;
    std::shared_ptr<KELIcon> icon_;
};
