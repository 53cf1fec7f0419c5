/*
 * Lays a label holding the old picture over the host and drives a progress from 0 to 1, which
 * step() turns into a position or an opacity. start() applies progress 0 before the animation
 * runs, and finish() serves the natural end, an early stop and destruction alike. Page and label
 * are held by QPointer, so either may be destroyed midway.
 */
#include "widgets/QVNavigationTransition.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>

QVNavigationTransition::QVNavigationTransition(QWidget* host, const QRect& area, const QPixmap& before, Kind kind,
                                               int milliseconds)
    : m_kind(kind), m_area(area) {
    auto* snapshot = new QLabel(host);
    snapshot->setObjectName(QStringLiteral("qv_navigation_transition"));
    snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
    snapshot->setPixmap(before);
    snapshot->setGeometry(area);
    if (kind == Kind::Fade)
        snapshot->setGraphicsEffect(new QGraphicsOpacityEffect(snapshot));
    m_snapshot = snapshot;
    m_animation.setDuration(std::max(1, milliseconds));
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(&m_animation, &QVariantAnimation::valueChanged, [this](const QVariant& value) {
        step(value.toDouble());
    });
    QObject::connect(&m_animation, &QVariantAnimation::finished, [this] { finish(); });
}

QVNavigationTransition::~QVNavigationTransition() {
    // The slots capture this, so they are cut off before the teardown stops the animation.
    m_animation.disconnect();
    finish();
}

void QVNavigationTransition::start(QWidget* page) {
    m_page = page;
    if (m_snapshot) {
        m_snapshot->show();
        // The incoming page slides over the picture, so the picture goes just beneath it;
        // otherwise the picture goes on top, to slide or fade away.
        if (page && m_kind == Kind::MoveInFromRight)
            m_snapshot->stackUnder(page);
        else
            m_snapshot->raise();
    }
    step(0);
    m_animation.start();
}

void QVNavigationTransition::step(double progress) {
    const int width = m_area.width();
    switch (m_kind) {
    case Kind::MoveInFromRight:
        // With an area 400 wide at x 0, progress 0.25 puts the page at x 300.
        if (m_page)
            m_page->move(m_area.x() + int((1 - progress) * width), m_area.y());
        break;
    case Kind::RevealFromLeft:
        if (m_snapshot)
            m_snapshot->move(m_area.x() + int(progress * width), m_area.y());
        break;
    case Kind::Fade:
        if (m_snapshot)
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_snapshot->graphicsEffect()))
                effect->setOpacity(1 - progress);
        break;
    case Kind::None:
        break;
    }
}

void QVNavigationTransition::finish() {
    m_animation.stop();
    if (m_page && m_kind == Kind::MoveInFromRight)
        m_page->move(m_area.topLeft());
    // The QPointer turns null here, so a second call deletes nothing.
    delete m_snapshot.data();
}
