#pragma once
// The base of the application's table lists: a table with overlay (transient) scroll
// bars, and a loading state that swaps the table for a spinner. A QTableView is its own
// scroll area, so scrollView() and tableView() are one widget. The view is built on
// first use (tableView(), or showing the controller); a loading state set before then
// is applied when it is built. Subclasses give the table its model in viewDidLoad().
// Main thread only.

#include <QPointer>
#include <QWidget>

#include <memory>

class LNProgressIndicator;
class QProxyStyle;
class QTableView;

// Keeps a scroll area's scroll bars transient: whatever style is set on it later (a
// theme change, another style), its own change puts the transient style back.
class QVTableViewControllerScrollViewObserver : public QObject {
public:
    explicit QVTableViewControllerScrollViewObserver(QWidget* scrollView);
    ~QVTableViewControllerScrollViewObserver() override;

    bool isChanging() const { return m_changing; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyOverlayStyle();

    QPointer<QWidget> m_scrollView;
    std::unique_ptr<QProxyStyle> m_style;
    bool m_changing = false;
};

class QVTableViewController : public QWidget {
    Q_OBJECT
public:
    explicit QVTableViewController(QWidget* parent = nullptr);
    ~QVTableViewController() override;

    bool isViewLoaded() const { return m_tableView != nullptr; }
    void loadViewIfNeeded();

    QTableView* scrollView() { return tableView(); }
    QTableView* tableView();
    LNProgressIndicator* progressIndicator();
    QVTableViewControllerScrollViewObserver* scrollViewObserver() const { return m_scrollViewObserver.get(); }

    bool isLoading() const { return m_loading; }
    void setLoading(bool loading) { setLoading(loading, false); }
    // Animated, the swap cross-fades over `fadeDuration()` milliseconds.
    void setLoading(bool loading, bool animated);
    int fadeDuration() const { return m_fadeDuration; }
    void setFadeDuration(int milliseconds) { m_fadeDuration = milliseconds; }

protected:
    // Called once, when the view has been built.
    virtual void viewDidLoad() {}
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyLoading(bool animated);
    void layoutViews();

    bool m_loading = false;
    int m_fadeDuration = 250;
    QTableView* m_tableView = nullptr;
    LNProgressIndicator* m_progressIndicator = nullptr;
    std::unique_ptr<QVTableViewControllerScrollViewObserver> m_scrollViewObserver;
};
