/*
 * Stores a page's navigation settings as dynamic properties on the page itself, so any QWidget can
 * carry them without a special base class. The public getters and setters are thin pairs over four
 * helpers, two for views and two for colours. Getters accept a null page and answer null or an
 * invalid colour; setters need a real page.
 */
#include "widgets/ViewControllerQVNavigationController.h"

#include "widgets/QVNavigationController.h"

#include <QPointer>

namespace ViewControllerQVNavigationController {

namespace {

QWidget* viewProperty(const QWidget* page, const char* name) {
    // The property holds a QPointer, so a view destroyed in the meantime reads as null, just like
    // a property that was not set.
    return page ? page->property(name).value<QPointer<QWidget>>().data() : nullptr;
}

void setViewProperty(QWidget* page, const char* name, QWidget* view) {
    // Only a view without a parent is adopted. One that already sits in another widget stays
    // there, and just the reference is stored.
    if (view && view->parentWidget() != page && !view->parentWidget()) {
        view->setParent(page);
        view->hide();
    }
    // Setting an invalid QVariant removes a dynamic property, which is how null clears it.
    page->setProperty(name, view ? QVariant::fromValue(QPointer<QWidget>(view)) : QVariant());
}

QColor colorProperty(const QWidget* page, const char* name) {
    return page ? page->property(name).value<QColor>() : QColor();
}

void setColorProperty(QWidget* page, const char* name, const QColor& color) {
    page->setProperty(name, color.isValid() ? QVariant(color) : QVariant());
}

} // namespace

bool isNavigationProperty(const QByteArray& name) {
    for (const char* property : {TitleViewProperty, RightTitleViewProperty, TextColorProperty,
                                 BackgroundColorProperty, SeparatorColorProperty})
        if (name == property)
            return true;
    return false;
}

QWidget* navigationTitleView(const QWidget* page) {
    return viewProperty(page, TitleViewProperty);
}
void setNavigationTitleView(QWidget* page, QWidget* view) {
    setViewProperty(page, TitleViewProperty, view);
}
QWidget* navigationRightTitleView(const QWidget* page) {
    return viewProperty(page, RightTitleViewProperty);
}
void setNavigationRightTitleView(QWidget* page, QWidget* view) {
    setViewProperty(page, RightTitleViewProperty, view);
}
QColor navigationTextColor(const QWidget* page) {
    return colorProperty(page, TextColorProperty);
}
void setNavigationTextColor(QWidget* page, const QColor& color) {
    setColorProperty(page, TextColorProperty, color);
}
QColor navigationBackgroundColor(const QWidget* page) {
    return colorProperty(page, BackgroundColorProperty);
}
void setNavigationBackgroundColor(QWidget* page, const QColor& color) {
    setColorProperty(page, BackgroundColorProperty, color);
}
QColor navigationSeparatorColor(const QWidget* page) {
    return colorProperty(page, SeparatorColorProperty);
}
void setNavigationSeparatorColor(QWidget* page, const QColor& color) {
    setColorProperty(page, SeparatorColorProperty, color);
}

QVNavigationController* navigationController(const QWidget* page) {
    // The search starts at the page itself, so a navigation controller passed in is its own
    // answer.
    for (const QWidget* widget = page; widget; widget = widget->parentWidget())
        if (auto* controller = qobject_cast<QVNavigationController*>(const_cast<QWidget*>(widget)))
            return controller;
    return nullptr;
}

void tellAppearance(QWidget* page, void (QVViewControllerAppearance::*call)()) {
    // The appearance interface is not a QObject, hence dynamic_cast. A null page or one without
    // the interface is passed over silently.
    if (auto* answering = dynamic_cast<QVViewControllerAppearance*>(page))
        (answering->*call)();
}

} // namespace ViewControllerQVNavigationController
