#pragma once
// The one way the program builds an alert. Its texts always show as plain text, whatever
// they hold (names from files, servers, links, the clipboard): nothing in them is markup
// and nothing is a link. QMessageBox::setTextFormat reaches only the main label, and the
// informative label, made later, would take rich text; this class makes every label it
// gets plain. A text longer than a few hundred characters (an address pasted whole, a
// server's page quoted) is shortened in the middle, the whole of it selectable under "Show
// Details...", and the alert is kept wholly on its screen, whoever placed it. Main thread
// only.
//
//     auto* alert = new QVAlert(tr("Cannot open URL"), detail, window(), tr("Open"), tr("Cancel"));
//     connect(alert, &QMessageBox::finished, this, [alert] { if (alert->defaultChosen()) ... });
//     alert->present();

#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QString>

class QChildEvent;
class QWidget;

class QVAlert final : public QMessageBox {
    Q_OBJECT
public:
    // `text` and `informativeText`: shown as typed.
    // `parent`: the window the alert is a sheet on; null: an alert on its own.
    // `defaultButton`: the title of the button Return chooses; "OK" when empty.
    // `cancelButton`: the title of the button Escape chooses; none when empty (Escape then
    // answers the default button while it is the only one).
    // `modality`: a sheet that blocks its window only (Qt::WindowModal), or the whole
    // program (Qt::ApplicationModal); an alert without a parent always blocks the program.
    QVAlert(const QString& text, const QString& informativeText, QWidget* parent, const QString& defaultButton = {},
            const QString& cancelButton = {}, Qt::WindowModality modality = Qt::WindowModal);

    // Shows the alert without waiting; it deletes itself once closed, and gives the
    // keyboard back to the window it was a sheet on. (exec() suits an alert on the stack.)
    void present();

    // Whether the default button answered the alert.
    bool defaultChosen() const;

    // The least width of an alert: a short one still reads as an alert, and the title a
    // window manager gives it (the program's name) shows whole beside its buttons.
    static constexpr int MinimumWidth = 320;
    // Room a title bar takes beside its title: three buttons and an icon, and margins.
    static constexpr int TitleBarControls = 4 * 24 + 2 * 12;
    // The least width of an alert titled `title` by its window manager.
    [[nodiscard]] static int minimumWidthForTitle(const QString& title);

    // The most characters of one text an alert shows.
    static constexpr qsizetype MaximumShownLength = 300;
    // `text` as shown: whole up to MaximumShownLength, else its start and end around "…".
    [[nodiscard]] static QString shownText(const QString& text);
    // Runs of more than LongestUnbrokenRun characters without a space (an address, a
    // path) take a break opportunity (U+200B) between any two characters, so that a
    // label wraps them within its width rather than running past its edge.
    static constexpr qsizetype LongestUnbrokenRun = 60;
    [[nodiscard]] static QString wrappableText(const QString& text);
    // `frame` moved to lie wholly within `available`; one larger than `available` keeps its
    // top-left corner (and so its title) inside.
    [[nodiscard]] static QRect placedOnScreen(const QRect& frame, const QRect& available);

protected:
    void childEvent(QChildEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void keepOnScreen();
    void keepWideEnough();

    QPointer<QLayout> m_widenedLayout;
};
