#include "accounts/QVSubscribeButton.h"

#include "accounts/QVAccountsRules.h"
#include "accounts/QVAccountsServices.h"
#include "accounts/QVAccountsUI.h"
#include "accounts/QVGearImage.h"
#include "accounts/QVSubscribeButtonGeometry.h"
#include "catalogue/QVAPI.h"
#include "catalogue/QVSubscriptionStore.h"
#include "core/QVFormatter.h"
#include "widgets/LNProgressIndicator.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>

namespace {

constexpr QSize GearSize(12, 12);

QSizeF textSize(const QFontMetricsF& metrics, const QString& text) {
    return {metrics.horizontalAdvance(text), metrics.height()};
}

} // namespace

QVSubscribeButton::QVSubscribeButton(QWidget* parent)
    : QVTrackingButton(parent) {
    m_font = font();
    m_font.setBold(true);
    m_font.setPixelSize(12);
    m_settingsButton = new QToolButton(this);
    m_settingsButton->setObjectName(QStringLiteral("settings"));
    m_settingsButton->setToolTip(tr("Settings"));
    m_settingsButton->setAutoRaise(true);
    m_settingsButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_settingsButton->setGeometry(0, 0, GearSize.width(), GearSize.height());
    m_settingsButton->setIconSize(GearSize);
    m_settingsButton->hide();
    setForegroundColor(m_foregroundColor);
    connect(this, &QAbstractButton::clicked, this, &QVSubscribeButton::clicked);
    m_observers.emplace_back(QString(QVAPIWillChangeSubscriptionNotification), nullptr,
                             [this](const platform::Notification& n) { willChangeSubscription(n); });
    m_observers.emplace_back(QString(QVAPIDidChangeSubscriptionNotification), nullptr,
                             [this](const platform::Notification& n) { didChangeSubscription(n); });
    m_observers.emplace_back(QString(QVAPIUserDidChangeNotification), nullptr,
                             [this](const platform::Notification&) { userDidChange(); });
}

QVSubscribeButton::~QVSubscribeButton() = default;

bool QVSubscribeButton::canDraw() const {
    return m_titleInfo && m_subscribed.has_value() && m_foregroundColor.isValid() && m_backgroundColor.isValid();
}

void QVSubscribeButton::setTextFont(const QFont& font) {
    m_font = font;
    update();
}

void QVSubscribeButton::setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    update();
}

void QVSubscribeButton::setForegroundColor(const QColor& color) {
    m_foregroundColor = color;
    const qreal ratio = devicePixelRatioF();
    m_settingsButton->setIcon(QPixmap::fromImage(QVGearImage::tinted(GearSize, color, ratio)));
    if (m_progressIndicator)
        m_progressIndicator->setColor(color);
    update();
}

void QVSubscribeButton::setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) {
    m_titleInfo = titleInfo;
    m_subscribed.reset();
    askSubscribed();
    update();
}

void QVSubscribeButton::askSubscribed() {
    const auto store = QVAccountsServices::currentStore();
    if (!m_titleInfo || !store)
        return;
    QPointer<QVSubscribeButton> self = this;
    const auto asked = m_titleInfo;
    asked->subscribedWithCompletion(*store, [self, asked](bool subscribed) {
        if (self && self->m_titleInfo == asked)
            self->setSubscribed(subscribed);
    });
}

void QVSubscribeButton::setSubscribed(std::optional<bool> subscribed) {
    m_subscribed = subscribed;
    if (mouseInside()) {
        if (subscribed.value_or(false))
            showSettingsButton();
        else if (!m_keepSettingsButtonVisible)
            hideSettingsButton();
    }
    update();
}

void QVSubscribeButton::setKeepSettingsButtonVisible(bool keep) {
    m_keepSettingsButtonVisible = keep;
    if (keep)
        showSettingsButton();
    else if (!(mouseInside() && m_subscribed.has_value()))
        hideSettingsButton();
}

void QVSubscribeButton::setWorking(bool working) {
    m_working = working;
    if (working) {
        if (!m_progressIndicator) {
            m_progressIndicator = new LNProgressIndicator(this);
            m_progressIndicator->setObjectName(QStringLiteral("working"));
            m_progressIndicator->setColor(m_foregroundColor);
            m_progressIndicator->setWidthOfLine(2);
            m_progressIndicator->setIndeterminate(true);
            m_progressIndicator->setHideWhenStopped(true);
        }
        m_progressIndicator->setGeometry(
            QRectF(QVSubscribeButtonGeometry::spinnerOrigin(size(), m_rightSplit), QSizeF(22, 22)).toRect());
        m_progressIndicator->setAnimates(true);
    } else if (m_progressIndicator) {
        m_progressIndicator->setAnimates(false);
    }
    update();
}

void QVSubscribeButton::showSettingsButton() {
    if (m_showingSettingsButton)
        return;
    m_showingSettingsButton = true;
    QVFade::setOpacity(m_settingsButton, 0);
    m_settingsButton->show();
    QVFade::fade(m_settingsButton, 1);
}

void QVSubscribeButton::hideSettingsButton() {
    if (!m_showingSettingsButton)
        return;
    m_showingSettingsButton = false;
    QPointer<QVSubscribeButton> self = this;
    QVFade::fade(m_settingsButton, 0, [self] {
        if (!self || self->m_showingSettingsButton) // a show that came in between wins
            return;
        QVFade::setOpacity(self->m_settingsButton, 1);
        self->m_settingsButton->hide();
    });
}

// The gear shows while the pointer is over a followed title's button.
void QVSubscribeButton::mouseInsideDidChange() {
    if (mouseInside()) {
        if (isSubscribed())
            showSettingsButton();
        return;
    }
    m_mouseDown = false;
    if (!m_keepSettingsButtonVisible)
        hideSettingsButton();
}

void QVSubscribeButton::mousePressEvent(QMouseEvent* event) {
    QVTrackingButton::mousePressEvent(event);
    m_mouseDown = true;
    update();
}

void QVSubscribeButton::mouseReleaseEvent(QMouseEvent* event) {
    QVTrackingButton::mouseReleaseEvent(event);
    m_mouseDown = false;
    update();
}

bool QVSubscribeButton::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

// Following starts here; unfollowing goes through the subscription settings.
void QVSubscribeButton::clicked() {
    if (!m_titleInfo || !m_subscribed.has_value() || *m_subscribed)
        return;
    QVAccountsServices::currentAPI()->setSubscriptionWithTitle(
        m_titleInfo, true, [self = QPointer<QVSubscribeButton>(this)](const auto&, const auto& error) {
            QVAccountsAlerts::showUnlessCancelled(error, self);
        });
}

bool QVSubscribeButton::isShownTitle(const QVariantMap& userInfo) const {
    return QVAccountsRules::isSubscriptionNotificationAbout(userInfo, m_titleInfo);
}

void QVSubscribeButton::willChangeSubscription(const platform::Notification& notification) {
    if (!isShownTitle(notification.userInfo))
        return;
    QVFade::crossFade(this);
    setWorking(true);
}

void QVSubscribeButton::didChangeSubscription(const platform::Notification& notification) {
    if (!isShownTitle(notification.userInfo))
        return;
    QVFade::crossFade(this);
    setWorking(false);
    setTitleInfo(notification.userInfo.value(QString(QVAPITitleInfoKey)).value<std::shared_ptr<QVTitleInfo>>());
}

void QVSubscribeButton::userDidChange() {
    m_subscribed.reset();
    const auto api = QVAccountsServices::currentAPI();
    if (api && api->user())
        askSubscribed();
    update();
}

void QVSubscribeButton::paintEvent(QPaintEvent*) {
    if (!canDraw())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(bounds, 5, 5);
    const QFontMetricsF metrics(m_font);
    const QString count = QVFormatter::stringFromSubscriberCount(m_titleInfo->subscriptions());
    const QString word = isSubscribed() ? tr("Subscribed") : tr("Subscribe");
    const auto layout =
        QVSubscribeButtonGeometry::layout(size(), textSize(metrics, count), textSize(metrics, word), GearSize);
    m_rightSplit = layout.split;
    m_settingsButton->move(layout.gear.toPoint());
    QColor accent = m_backgroundColor;
    if (m_mouseDown)
        accent = accent.darker(120);
    painter.setPen(QPen(accent, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(outline);
    painter.save();
    QPainterPath clip;
    clip.addPolygon(layout.filledClip);
    painter.setClipPath(clip);
    painter.fillPath(outline, accent);
    painter.restore();
    painter.setFont(m_font);
    painter.setPen(accent);
    painter.drawText(QPointF(layout.count.x(), layout.count.y() + metrics.ascent()), count);
    if (!m_working) {
        painter.setPen(m_foregroundColor);
        painter.drawText(QPointF(layout.word.x(), layout.word.y() + metrics.ascent()), word);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 4, 4);
    }
}
