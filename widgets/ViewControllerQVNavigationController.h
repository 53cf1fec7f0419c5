#pragma once
// What every page (any QWidget) can tell the navigation controller that shows it: views
// that replace the bar's title or stand at its right end, and colours that override the
// controller's own while the page is on top. They are dynamic properties of the page,
// so the controller hears each change through QDynamicPropertyChangeEvent. A title view
// becomes a hidden child of the page, which keeps it alive; an empty colour or a null
// view clears the setting. Main thread only.

#include <QColor>
#include <QWidget>

class QVNavigationController;

// The appearance calls a page may answer; the controller asks with dynamic_cast.
class QVViewControllerAppearance {
public:
    virtual ~QVViewControllerAppearance() = default;
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
};

namespace ViewControllerQVNavigationController {

inline constexpr char TitleViewProperty[] = "navigationTitleView";
inline constexpr char RightTitleViewProperty[] = "navigationRightTitleView";
inline constexpr char TextColorProperty[] = "navigationTextColor";
inline constexpr char BackgroundColorProperty[] = "navigationBackgroundColor";
inline constexpr char SeparatorColorProperty[] = "navigationSeparatorColor";

// Whether `name` is one of the five properties above.
bool isNavigationProperty(const QByteArray& name);

QWidget* navigationTitleView(const QWidget* page);
void setNavigationTitleView(QWidget* page, QWidget* view);
QWidget* navigationRightTitleView(const QWidget* page);
void setNavigationRightTitleView(QWidget* page, QWidget* view);
QColor navigationTextColor(const QWidget* page);
void setNavigationTextColor(QWidget* page, const QColor& color);
QColor navigationBackgroundColor(const QWidget* page);
void setNavigationBackgroundColor(QWidget* page, const QColor& color);
QColor navigationSeparatorColor(const QWidget* page);
void setNavigationSeparatorColor(QWidget* page, const QColor& color);

// The nearest navigation controller among the page and its parents, or null.
QVNavigationController* navigationController(const QWidget* page);

// Sends an appearance call to the page when it answers them.
void tellAppearance(QWidget* page, void (QVViewControllerAppearance::*call)());

} // namespace ViewControllerQVNavigationController
