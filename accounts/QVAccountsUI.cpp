/*
 * Gives the account views their common behaviour: Return key handling, opacity fades, the busy
 * state of a form and error alerts. The fades rest on one opacity effect per widget, with the
 * running animation as its child, so a later call can find and replace it. setBusy uses these
 * fades for its indicator, and the alerts choose their form by the window they appear over.
 */
#include "accounts/QVAccountsUI.h"

#include "core/ErrorQV.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/LNProgressIndicator.h"
#include "widgets/QVAlert.h"
#include "widgets/QVPopover.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

// The order of the list matters: a field's position in it is the number the handler receives.
QVReturnKeyFilter::QVReturnKeyFilter(QList<QWidget*> fields, std::function<void(int)> handler, QObject* parent)
    : QObject(parent)
    , m_fields(std::move(fields))
    , m_handler(std::move(handler)) {
    for (QWidget* field : m_fields)
        field->installEventFilter(this);
}

bool QVReturnKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    // The cast relies on the filter being installed on widgets alone, as the constructor does; an
    // object outside the list gives -1 and reaches no handler.
    const int field = int(m_fields.indexOf(static_cast<QWidget*>(watched)));
    if (field >= 0 && m_handler)
        m_handler(field);
    // Return is consumed even without a handler, so it goes no further, for example to a dialog's
    // default button.
    return true;
}

namespace QVFade {

namespace {

// Finds the widget's opacity effect or installs a fully opaque one. A widget has a single graphics
// effect and owns it, so setGraphicsEffect deletes an effect of another kind.
QGraphicsOpacityEffect* effectOf(QWidget* widget) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(1);
        widget->setGraphicsEffect(effect);
    }
    return effect;
}

} // namespace

// Reads without installing an effect; a widget that has none counts as opaque.
double opacity(const QWidget* widget) {
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

void setOpacity(QWidget* widget, double value) {
    QGraphicsOpacityEffect* effect = effectOf(widget);
    // A running animation would overwrite the new value at its next step. Deleting it does not
    // emit finished, so its callback is dropped; with no animation this deletes null, which does
    // nothing.
    delete effect->findChild<QPropertyAnimation*>();
    effect->setOpacity(value);
}

void fade(QWidget* widget, double to, std::function<void()> finished, int duration) {
    QGraphicsOpacityEffect* effect = effectOf(widget);
    delete effect->findChild<QPropertyAnimation*>(); // a new fade replaces the running one
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(duration);
    // Starts from the present opacity, so a fade interrupted at 0.4 continues from there without a
    // jump.
    animation->setStartValue(effect->opacity());
    animation->setEndValue(to);
    QObject::connect(animation, &QPropertyAnimation::finished, effect, [animation, finished] {
        // The animation is still emitting its signal here, so its deletion has to wait for the
        // event loop.
        animation->deleteLater();
        if (finished)
            finished();
    });
    animation->start();
}

// Lays a picture of the widget's present look over it and fades that out, so the caller must
// change the content after this call, not before. The label stays hidden until the grab is done
// and so is not in its own picture.
void crossFade(QWidget* widget, int duration) {
    if (!widget->isVisible() || widget->size().isEmpty())
        return;
    auto* picture = new QLabel(widget);
    picture->setObjectName(QStringLiteral("cross-fade"));
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setPixmap(widget->grab());
    picture->setGeometry(widget->rect());
    picture->show();
    // The label belongs to the widget and may be destroyed with it before the fade ends.
    QPointer<QLabel> guarded = picture;
    fade(picture, 0, [guarded] {
        if (guarded)
            guarded->deleteLater();
    }, duration);
}

} // namespace QVFade

namespace QVAccountsForms {

// Starts the animation before fading the indicator in, and stops it only after fading it out, so
// it does not freeze in view. If the form becomes busy again during the fade-out, the new fade
// drops the old callback, and the animation is not stopped by it.
void setBusy(const QList<QWidget*>& controls, LNProgressIndicator* indicator, bool busy) {
    for (QWidget* control : controls)
        control->setEnabled(!busy);
    if (busy) {
        indicator->setAnimates(true);
        QVFade::fade(indicator, 1);
        return;
    }
    QPointer<LNProgressIndicator> guarded = indicator;
    QVFade::fade(indicator, 0, [guarded] {
        if (guarded)
            guarded->setAnimates(false);
    });
}

} // namespace QVAccountsForms

namespace QVAccountsAlerts {

void show(const platform::Error& error, QWidget* view) {
    QWidget* window = view ? view->window() : nullptr;
    // Without a visible window there is nothing to attach to, so the error goes to the general
    // alert.
    if (!window || !window->isVisible()) {
        ErrorQV::showErrorAlertWithError(error);
        return;
    }
    auto* popover = qobject_cast<QVPopover*>(window);
    auto* alert = new QVAlert(error.localizedDescription(), QString(), window, {}, {},
                              popover ? Qt::NonModal : Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    if (popover) {
        // While a popup is open it takes every key and closes when another window takes
        // the keyboard: the alert over the account popover is a popup itself, stacked on
        // it (keys go to the alert, and answering it gives them back), and the popover
        // refuses to close while the alert is up, so it keeps its page.
        alert->setWindowFlags(Qt::Popup);
        // Sized first because the centring uses its rectangle: for a 300 × 100 alert over a
        // popover centred at (500, 400), the corner goes to (351, 351).
        alert->adjustSize();
        alert->move(popover->frameGeometry().center() - alert->rect().center());
        const QPointer<QVAlert> guarded = alert;
        // The condition stays set after the alert has gone; by then the guarded pointer is null or
        // the alert hidden, so the popover may close again.
        popover->setShouldClose([guarded] { return !guarded || !guarded->isVisible(); });
    }
    alert->present();
}

void showUnlessCancelled(const std::optional<platform::Error>& error, QWidget* view) {
    // A cancelled operation was ended deliberately, so it is passed over like the absence of an
    // error.
    if (!error || ErrorQV::isCancelled(error))
        return;
    show(*error, view);
}

} // namespace QVAccountsAlerts
