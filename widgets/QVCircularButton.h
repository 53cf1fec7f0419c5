#pragma once
// A round image button: it darkens while the pointer is over it or while it is on
// (checked), and shows its alternate image when on. Its corner radius is half its width.
// Images are drawn centred at their own size in points. Main thread only.

#include "widgets/QVTrackingButton.h"

#include <QImage>

class QVCircularButton : public QVTrackingButton {
    Q_OBJECT
public:
    explicit QVCircularButton(QWidget* parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    QImage alternateImage() const { return m_alternateImage; }
    void setAlternateImage(const QImage& image);
    qreal cornerRadius() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QImage m_alternateImage;
};
