#pragma once
// A frameless top-level window that draws its own title bar: a strip, `titleBarView()`,
// at least 22 high, holding the centred title (unless hidden) and the three round standard
// buttons (close, minimise, zoom) laid out by the window itself: centred vertically in the
// strip, or kept at fixed margins from its top-left corner. A taller strip gets its extra
// height from an accessory view and grows the window, keeping the content's size. Dragging
// the strip moves the window, its edges resize it and a double click on the strip zooms.
// There are no vibrant materials here; the appearance calls choose a dark, light or plain
// palette. Main thread only.

#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>

class QAbstractButton;
class WAYStandardButton;
class WAYTitleBarView;

class WAYWindow : public QWidget {
    Q_OBJECT
public:
    explicit WAYWindow(QWidget* parent = nullptr);

    static bool supportsVibrantAppearances() { return false; }
    static qreal defaultTitleBarHeight();

    qreal titleBarHeight() const { return m_titleBarHeight; }
    // Never below the default; grows (or shrinks) the frame by the change, top edge fixed.
    void setTitleBarHeight(qreal height);
    QWidget* titleBarView() const;
    // The view that gives the strip its extra height over the default.
    QWidget* titleBarAccessoryView() const { return m_accessoryView; }
    // Where the window's own views go, below the strip.
    QWidget* contentView() const { return m_contentView; }
    void setContentView(QWidget* view);

    bool centerTrafficLightButtons() const { return m_centerTrafficLightButtons; }
    void setCenterTrafficLightButtons(bool centre);
    // The margins take effect at the next layout (a resize, a height change, a swap).
    qreal trafficLightButtonsLeftMargin() const { return m_leftMargin; }
    void setTrafficLightButtonsLeftMargin(qreal margin) { m_leftMargin = margin; }
    qreal trafficLightButtonsTopMargin() const { return m_topMargin; }
    void setTrafficLightButtonsTopMargin(qreal margin) { m_topMargin = margin; }
    bool hidesTitle() const { return m_hidesTitle; }
    void setHidesTitle(bool hides);
    // Close, minimise and zoom, in that order.
    std::array<QAbstractButton*, 3> standardButtons() const;

    // Without vibrant materials these do nothing.
    void setContentViewAppearance(int material);
    void setContentViewAppearanceVibrantDark() { setContentViewAppearance(2); }
    void setContentViewAppearanceVibrantLight() { setContentViewAppearance(1); }
    void setVibrantDarkAppearance();
    void setVibrantLightAppearance();
    void setAquaAppearance();

    // Moves the old view's children into the new view at their frames and puts the new
    // view where the old one stood (as content view, in the old one's layout, or at its
    // frame); the old view is deleted later. With `resizing`, the new view takes the old
    // one's frame.
    QWidget* replaceSubview(QWidget* oldView, QWidget* newView, bool resizing);
    template <class View>
    View* replaceSubviewWithViewOfClass(QWidget* oldView) {
        auto* view = new View();
        view->setGeometry(oldView->geometry());
        replaceSubview(oldView, view, true);
        return view;
    }

    // Fills the screen's available area, or goes back to the frame it had.
    void zoom();
    bool isZoomed() const { return m_unzoomedFrame.has_value(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOutViews();
    void setNeedsLayout();
    bool handleEdgePress(QMouseEvent* event);

    WAYTitleBarView* m_titleBarView = nullptr;
    QWidget* m_accessoryView = nullptr;
    QPointer<QWidget> m_contentView;
    std::array<WAYStandardButton*, 3> m_buttons{};
    qreal m_titleBarHeight;
    bool m_centerTrafficLightButtons = true;
    qreal m_leftMargin;
    qreal m_topMargin;
    bool m_hidesTitle = true;
    std::optional<QRect> m_unzoomedFrame;
    // An edge resize done by hand, when the window system would not.
    struct EdgeDrag {
        Qt::Edges edges;
        QPoint start;
        QRect frame;
    };
    std::optional<EdgeDrag> m_edgeDrag;
};
