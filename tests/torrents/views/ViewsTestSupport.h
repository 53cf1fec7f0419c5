#pragma once
// What the downloads views' tests share: closing every window a test left behind, for
// fixtures that stand on the downloads fixture rather than on qvtest::WidgetsTest.

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace viewstest {

inline void deleteTopLevelWidgets() {
    QList<QPointer<QWidget>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows << widget;
    for (const QPointer<QWidget>& window : windows)
        delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace viewstest
