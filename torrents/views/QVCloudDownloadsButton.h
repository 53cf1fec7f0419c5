#pragma once
// The item page's round downloads button: a cloud that shows whether downloads were
// found, how many (in its tooltip), a moving bar along its bottom while a search runs,
// and at the bottom edge a red mark when the search failed or a refresh arrow when
// nothing was found. Its owner drives it. The moving bar runs only while the button is
// shown and working, and restarts with the new track width on every resize.
// Main thread only.

#include "widgets/QVCircularButton.h"

#include <QColor>
#include <QVariantAnimation>

class QVCloudDownloadsButton : public QVCircularButton {
    Q_OBJECT
public:
    explicit QVCloudDownloadsButton(QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    QColor secondaryColor() const { return m_secondaryColor; }
    void setSecondaryColor(const QColor& color);
    qint64 count() const { return m_count; }
    void setCount(qint64 count);
    bool isWorking() const { return m_working; }
    void setWorking(bool working);
    bool showError() const { return m_showError; }
    void setShowError(bool showError);

    // The track's opacity (1 while working) and the moving gradient's stops and centre.
    double trackOpacity() const { return m_working ? 1 : 0; }
    QGradientStops gradientStops() const;
    const QVariantAnimation& movingAnimation() const { return m_moving; }
    double gradientCentreX() const { return m_gradientCentre; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateImages();
    void updateTooltip();
    void restartMoving();
    void drawTrack(QPainter& painter) const;
    void drawBottomError(QPainter& painter) const;
    void drawBottomImageWithName(QPainter& painter, const QString& name) const;

    QColor m_color = QColor(80, 80, 80);
    QColor m_secondaryColor;
    qint64 m_count = 0;
    bool m_working = false;
    bool m_showError = false;
    QVariantAnimation m_moving;
    double m_gradientCentre = 0;
};
