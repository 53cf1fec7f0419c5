#include "widgets/QVAlert.h"

#include "platform/foundation/Bundle.h"
#include "widgets/QVFocusReturn.h"

#include <QApplication>
#include <QChildEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Plain text, and no link to follow: a label of an alert shows what it was given.
void makePlain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(label->textInteractionFlags() &
                                   ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
}

} // namespace

QVAlert::QVAlert(const QString& text, const QString& informativeText, QWidget* parent, const QString& defaultButton,
                 const QString& cancelButton, Qt::WindowModality modality)
    : QMessageBox(parent) {
    setTextFormat(Qt::PlainText);
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        makePlain(label);
    setText(wrappableText(shownText(text)));
    setInformativeText(wrappableText(shownText(informativeText)));
    // What was shortened is there whole, to read or copy.
    if (text.size() > MaximumShownLength || informativeText.size() > MaximumShownLength)
        setDetailedText(informativeText.isEmpty() ? text : text + u"\n\n"_s + informativeText);
    // A label that QMessageBox made before it reached this class's childEvent.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        makePlain(label);
    setWindowModality(parent ? modality : Qt::ApplicationModal);
    const QString defaultTitle =
        defaultButton.isEmpty() ? platform::Bundle::main().localizedString(u"OK"_s) : defaultButton;
    setDefaultButton(addButton(defaultTitle, QMessageBox::AcceptRole));
    if (!cancelButton.isEmpty())
        setEscapeButton(addButton(cancelButton, QMessageBox::RejectRole));
}

void QVAlert::present() {
    setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<QWidget> opener = parentWidget() ? parentWidget()->window() : nullptr;
    connect(this, &QDialog::finished, this, [opener] {
        // Without a window manager nobody else gives the keyboard back; not to a window
        // that another alert still blocks.
        if (opener && opener->isVisible() && !QVFocusReturn::isBlocked(opener))
            opener->activateWindow();
    });
    // The keyboard comes to the alert from the window it blocks (without a window manager
    // nothing gives it, and keys went to the blocked window, which ignores them).
    const bool takesTheKeyboard = QGuiApplication::applicationState() == Qt::ApplicationActive &&
                                  (!opener || QApplication::activeWindow() == opener);
    show();
    if (takesTheKeyboard) {
        raise();
        activateWindow();
    }
}

QString QVAlert::shownText(const QString& text) {
    if (text.size() <= MaximumShownLength)
        return text;
    // The start names the thing, the end often says what went wrong ("…: Connection
    // refused"): both stay. Never half a surrogate pair at either cut.
    qsizetype head = MaximumShownLength * 2 / 3;
    qsizetype tail = MaximumShownLength - head - 1;
    if (text.at(head - 1).isHighSurrogate())
        --head;
    if (text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

QString QVAlert::wrappableText(const QString& text) {
    constexpr QChar ZeroWidthSpace(0x200B);
    QString wrappable;
    wrappable.reserve(text.size() * 2);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace())
            continue;
        const QStringView run = QStringView(text).mid(runStart, i - runStart);
        if (run.size() <= LongestUnbrokenRun) {
            wrappable += run;
        } else {
            for (qsizetype j = 0; j < run.size(); ++j) {
                wrappable += run.at(j);
                // Never between the halves of a surrogate pair, nor before a combining mark.
                const bool last = j + 1 == run.size();
                if (!last && !run.at(j + 1).isLowSurrogate() && !run.at(j + 1).isMark())
                    wrappable += ZeroWidthSpace;
            }
        }
        if (i < text.size())
            wrappable += text.at(i);
        runStart = i + 1;
    }
    return wrappable;
}

QRect QVAlert::placedOnScreen(const QRect& frame, const QRect& available) {
    QRect placed = frame;
    if (placed.right() > available.right())
        placed.moveRight(available.right());
    if (placed.bottom() > available.bottom())
        placed.moveBottom(available.bottom());
    if (placed.left() < available.left())
        placed.moveLeft(available.left());
    if (placed.top() < available.top())
        placed.moveTop(available.top());
    return placed;
}

void QVAlert::showEvent(QShowEvent* event) {
    keepWideEnough();
    QMessageBox::showEvent(event); // sizes the box to its texts
    keepOnScreen();
}

int QVAlert::minimumWidthForTitle(const QString& title) {
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    return std::max(MinimumWidth, QFontMetrics(bold).horizontalAdvance(title) + TitleBarControls);
}

// The message box sizes itself to its layout's least width whenever its layout changes:
// a spacer of the least width in the layout (made anew with each text or icon set) keeps
// it from coming out narrower, as a short text made it.
void QVAlert::keepWideEnough() {
    auto* grid = qobject_cast<QGridLayout*>(layout());
    if (!grid || grid == m_widenedLayout)
        return;
    const QString title = windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName() : windowTitle();
    const QMargins margins = grid->contentsMargins();
    const int least = minimumWidthForTitle(title) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(least, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  std::max(1, grid->columnCount()));
    m_widenedLayout = grid;
}

// Placed by Qt from its size before its texts were laid out, or by a caller (over a
// popover near the screen's edge): moved, and if need be shrunk, to stand wholly on the
// screen it is on, so that its icon, texts and buttons can all be seen and reached.
void QVAlert::keepOnScreen() {
    const QRect frame = frameGeometry();
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen && parentWidget())
        screen = parentWidget()->window()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize decoration = frame.size() - size();
    if (frame.width() > available.width() || frame.height() > available.height())
        setFixedSize(size().boundedTo(available.size() - decoration));
    const QRect placed = placedOnScreen(QRect(frame.topLeft(), size() + decoration), available);
    if (placed.topLeft() != frame.topLeft())
        move(placed.topLeft());
}

bool QVAlert::defaultChosen() const {
    return clickedButton() && clickedButton() == defaultButton();
}

void QVAlert::childEvent(QChildEvent* event) {
    QMessageBox::childEvent(event);
    if (event->added())
        if (auto* label = qobject_cast<QLabel*>(event->child()))
            makePlain(label);
}
