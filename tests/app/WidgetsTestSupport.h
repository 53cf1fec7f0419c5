#pragma once
// What the shell-control tests share: the visible widgets of a class, and closing every
// window a test left behind. Main thread only.

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

namespace qvtest {

template <typename T> QList<T*> visibleWidgets(const QString& objectName = {}) {
    QList<T*> found;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* typed = qobject_cast<T*>(widget);
            typed && typed->isVisible() && (objectName.isEmpty() || typed->objectName() == objectName))
            found << typed;
    return found;
}

// Deletes every top-level widget at the end of each test.
class WidgetsTest : public ::testing::Test {
protected:
    void TearDown() override {
        QList<QPointer<QWidget>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets())
            windows << widget;
        for (const QPointer<QWidget>& window : windows)
            delete window.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace qvtest
