#pragma once
// A stack of pages (QWidgets), one shown at a time under a bar with a back button, the
// top page's title (its window title) and, optionally, the top page's own title views.
// Push slides the new page in from the right, pop reveals the previous one from the
// left; inside a QVPopover both fade and the popover follows the new page's size.
// Alt+Left pops. The controller owns its pages: a popped page is deleted once it has
// been told it disappeared; a page deleted while stacked simply leaves the stack.
// Main thread only.

#include "widgets/ViewControllerQVNavigationController.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

class QAction;
class QVBackButton;
class QVNavigationController;
class QVNavigationTransition;
class QVTextField;

// All optional.
class QVNavigationControllerDelegate {
public:
    virtual ~QVNavigationControllerDelegate() = default;
    virtual void navigationControllerWillPushViewController(QVNavigationController*, QWidget*) {}
    virtual void navigationControllerDidPushViewController(QVNavigationController*, QWidget*) {}
    virtual void navigationControllerWillPopViewController(QVNavigationController*, QWidget*) {}
    virtual void navigationControllerDidPopViewController(QVNavigationController*, QWidget*) {}
};

// Transition lengths in milliseconds; tests make them short.
struct QVNavigationDurations {
    int slide = 250;  // push and pop outside a popover
    int fade = 200;   // push and pop inside a popover
    int resize = 300; // a popover taking the new page's size
};

class QVNavigationController : public QWidget {
    Q_OBJECT
public:
    enum class Transition { None, MoveInFromRight, RevealFromLeft, Fade };

    explicit QVNavigationController(QWidget* parent = nullptr);
    ~QVNavigationController() override;

    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    QColor separatorColor() const { return m_separatorColor; }
    void setSeparatorColor(const QColor& color);

    // Not owned; the delegate outlives the controller or clears itself.
    void setNavigationDelegate(QVNavigationControllerDelegate* delegate) { m_delegate = delegate; }
    QVNavigationControllerDelegate* navigationDelegate() const { return m_delegate; }

    // Bottom first.
    QList<QWidget*> viewControllers() const;
    QWidget* topViewController() const;

    void pushViewController(QWidget* page, bool animated);
    void popViewControllerAnimated(bool animated);
    void popToRootViewControllerAnimated(bool animated);
    void setRootViewController(QWidget* page, bool animated);

    QVBackButton* backButton() const { return m_backButton; }
    QVTextField* titleTextField() const { return m_titleTextField; }
    QWidget* separator() const { return m_separator; }
    QAction* popAction() const { return m_popAction; }

    void setDurations(const QVNavigationDurations& durations) { m_durations = durations; }
    const QVNavigationDurations& durations() const { return m_durations; }
    // The transition running now, if any.
    Transition runningTransition() const;

    // Lays the bar out again for the top page.
    void updateAccessoryViews();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void performPop();
    void popOne();
    void addViewControllerView(QWidget* page);
    void appendToStack(QWidget* page);
    void removeFromStack(QWidget* page);
    void pageDestroyed(QObject* page);
    void removeTitleViews(QWidget* page);
    void updateTitles();
    void updateColors();
    void layoutPages();
    void prepareTransition(Transition transition);
    void startTransition();
    bool insidePopover() const;
    QWidget* pageBelowTop() const;
    // Whether the keyboard of this controller's window is on this controller (or nowhere
    // in the window), so that a page change should move it.
    bool holdsKeyboard() const;
    // Gives the keyboard to `page`: where it was when the page was covered, else its
    // first control, else the controller (which keeps Alt+Left).
    void focusPage(QWidget* page);

    QColor m_textColor;
    QColor m_backgroundColor;
    QColor m_separatorColor;
    QVNavigationControllerDelegate* m_delegate = nullptr;
    QList<QPointer<QWidget>> m_stack;
    // Where the keyboard was in each covered page, given back when it is on top again.
    QHash<const QWidget*, QPointer<QWidget>> m_coveredFocus;
    QVBackButton* m_backButton = nullptr;
    QVTextField* m_titleTextField = nullptr;
    QWidget* m_separator = nullptr;
    QAction* m_popAction = nullptr;
    // The top page's title views while they stand in the bar.
    QPointer<QWidget> m_titleViewOwner;
    QPointer<QWidget> m_titleView;
    QPointer<QWidget> m_rightTitleView;
    QVNavigationDurations m_durations;
    std::unique_ptr<QVNavigationTransition> m_transition;
};
