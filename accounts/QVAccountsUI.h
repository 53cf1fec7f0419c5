#pragma once
// Small pieces the account views share: Return in a text field caught before the field
// sees it, fades through an opacity effect, and error alerts that stay quiet for a
// cancelled change (the sign-in dialog was already shown). Main thread only.

#include "platform/foundation/Error.h"

#include <QObject>

#include <functional>
#include <optional>

class QWidget;

// Calls `handler` with the index of the watched field on Return or Enter, and swallows
// the key; other keys go on to the field.
class QVReturnKeyFilter : public QObject {
public:
    QVReturnKeyFilter(QList<QWidget*> fields, std::function<void(int field)> handler, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QWidget*> m_fields;
    std::function<void(int)> m_handler;
};

namespace QVFade {

inline constexpr int DefaultDuration = 250;

// The widget's opacity: 1 without an opacity effect.
[[nodiscard]] double opacity(const QWidget* widget);
void setOpacity(QWidget* widget, double opacity);
// Animates the opacity to `to`; `finished` runs when it gets there (not when replaced).
void fade(QWidget* widget, double to, std::function<void()> finished = {}, int duration = DefaultDuration);

// A cross-fade: a picture of the widget as it is now lies over it and fades out, so that
// what changes next appears to blend in.
void crossFade(QWidget* widget, int duration = DefaultDuration);

} // namespace QVFade

class LNProgressIndicator;

namespace QVAccountsForms {

// Busy: the controls disabled, the spinner turning and faded in; idle: the controls
// enabled, the spinner faded out and then stopped.
void setBusy(const QList<QWidget*>& controls, LNProgressIndicator* indicator, bool busy);

} // namespace QVAccountsForms

namespace QVAccountsAlerts {

// The error alert, a sheet on `view`'s window while that window shows (else on the main
// window): the account popover keeps its page, and what was typed in it, while and after
// the alert.
void show(const platform::Error& error, QWidget* view);
// The same unless there is no error or it is QVErrorDomain code 7 (the sign-in prompt was
// shown already).
void showUnlessCancelled(const std::optional<platform::Error>& error, QWidget* view);

} // namespace QVAccountsAlerts
