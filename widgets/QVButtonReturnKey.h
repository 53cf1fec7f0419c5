#pragma once
// Return and Enter press the focused push or tool button as Space does, in every window
// of the program. Qt's buttons answer only Space, except a push button that Qt makes the
// one Return belongs to (an auto-default one in a dialog, or a default one); those, and
// every key that is not on a button (a text field or a check box in a dialog, whose
// Return goes to the dialog's default button), are left to Qt. The shared painted
// buttons answer Return themselves. One physical press is one click: the repeats of a
// held Return or Enter are swallowed wherever they go (a panel the click opened, a
// dialog whose default button the first press took) until the key is up. One filter on
// the application; main thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>

class QVButtonReturnKey : public QObject {
    Q_OBJECT
public:
    // Installs the filter on the running application, once however often it is called.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;

    // The last release of Return or Enter: a press of it with its timestamp, in the same
    // window, is a repeat.
    int m_releasedKey = 0;
    quint64 m_releasedAt = 0;
    QPointer<QWidget> m_releasedIn;
};
