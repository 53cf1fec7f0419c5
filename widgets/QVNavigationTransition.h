#pragma once
// One running page transition of a navigation controller, drawn over a picture of the
// pages as they stood before the change: the new page moves in from the right over it,
// or the picture moves off to the right to reveal the new page, or it fades out over the
// new page. Owned by the controller; main thread only.

#include "widgets/QVNavigationController.h"

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>

class QLabel;

class QVNavigationTransition {
public:
    using Kind = QVNavigationController::Transition;

    // `before` is what stood in `area` of `host` before the change.
    QVNavigationTransition(QWidget* host, const QRect& area, const QPixmap& before, Kind kind, int milliseconds);
    ~QVNavigationTransition();
    QVNavigationTransition(const QVNavigationTransition&) = delete;
    QVNavigationTransition& operator=(const QVNavigationTransition&) = delete;

    Kind kind() const { return m_kind; }
    bool isRunning() const { return m_animation.state() == QAbstractAnimation::Running; }
    // Starts moving toward `page`, the new top (may be null when the stack emptied).
    void start(QWidget* page);
    // Jumps to the end at once.
    void finish();

private:
    void step(double progress);

    Kind m_kind;
    QRect m_area;
    QPointer<QWidget> m_page;
    QPointer<QLabel> m_snapshot;
    QVariantAnimation m_animation;
};
