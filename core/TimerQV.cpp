#include "core/TimerQV.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace TimerQV {

namespace {

// The dynamic property of the timer that carries the user info.
constexpr const char* UserInfoProperty = "qvUserInfo";

int intervalInMilliseconds(double seconds) {
    // A zero, negative or NaN interval would make a timer that fires on every
    // pass of the event loop; a repeating timer fires at most every millisecond.
    if (!(seconds * 1000.0 >= 1.0))
        return 1;
    return static_cast<int>(std::min(std::round(seconds * 1000.0), double(std::numeric_limits<int>::max())));
}

} // namespace

void invalidate(QTimer* timer) {
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
}

QVariant userInfo(const QTimer* timer) {
    return timer ? timer->property(UserInfoProperty) : QVariant();
}

namespace detail {

QTimer* scheduleRepeating(double interval, const QVariant& userInfo, std::function<void(QTimer*)> tick) {
    auto* timer = new QTimer();
    timer->setSingleShot(false);
    timer->setInterval(intervalInMilliseconds(interval));
    if (userInfo.isValid())
        timer->setProperty(UserInfoProperty, userInfo);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tick = std::move(tick)] { tick(timer); });
    timer->start();
    return timer;
}

} // namespace detail

} // namespace TimerQV
