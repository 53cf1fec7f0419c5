/*
 * Builds and shows message boxes for content that arrives from outside, and finds the window to
 * attach them to. show() fills a box with texts, icon and buttons, then turns the clicked button's
 * position into a response code. Each box carries a property by which isPresenting() and
 * presentationWindow() recognise it, and a counter covers the time before the box exists.
 */
#include "NoticeKit/NKAlert.h"

#include "NoticeKit/NKMessage.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace NKAlert {

namespace {

constexpr int iconSize = 64;
// Marks NoticeKit's alerts among the application's windows.
const char* const alertProperty = "NKAlert";
// A counter rather than a flag, so overlapping preparations each need their own endPreparing().
int preparing = 0;

bool isAlert(const QWidget* window) {
    return window && window->property(alertProperty).toBool();
}

// The texts come from the network: show them as they are, never as markup.
void setPlainTexts(QMessageBox& box, const Content& content) {
    box.setTextFormat(Qt::PlainText);
    box.setText(content.title);
    box.setInformativeText(content.message);
    // The label is looked up by Qt's internal object name, and exists only once
    // setInformativeText() has created it, so this must come last.
    if (auto* informative = box.findChild<QLabel*>(u"qt_msgbox_informativelabel"_s))
        informative->setTextFormat(Qt::PlainText);
}

void setIcon(QMessageBox& box, const QImage& icon) {
    if (icon.isNull()) {
        box.setIcon(QMessageBox::Information);
        return;
    }
    QImage scaled = icon;
    // Large icons shrink, small ones are never enlarged: 128 by 32 becomes 64 by 16.
    if (icon.width() > iconSize || icon.height() > iconSize)
        scaled = icon.scaled(iconSize, iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    box.setIconPixmap(QPixmap::fromImage(scaled));
}

// A button title is plain text too: "&" would otherwise mark a shortcut.
QString escapedButtonTitle(const QString& title) {
    QString escaped = title;
    return escaped.replace(u'&', u"&&"_s);
}

// The list keeps the order of the titles, which show() relies on for response codes; the box may
// lay the buttons out differently on each platform.
QList<QAbstractButton*> addButtons(QMessageBox& box, const Content& content) {
    QList<QAbstractButton*> buttons;
    for (const QString& title : content.buttonTitles)
        buttons.append(box.addButton(escapedButtonTitle(title), QMessageBox::ActionRole));
    if (!buttons.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    if (content.escapeButton >= 0 && content.escapeButton < buttons.size())
        box.setEscapeButton(buttons.at(content.escapeButton));
    return buttons;
}

} // namespace

QWidget* presentationWindow() {
    QWidget* active = QApplication::activeWindow();
    if (qobject_cast<QMainWindow*>(active) && active->isVisible())
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (qobject_cast<QMainWindow*>(window) && window->isVisible())
            return window;
    }
    // A NoticeKit alert must not become the parent, because it deletes itself on closing and would
    // take the new box with it.
    return active && active->isVisible() && !isAlert(active) ? active : nullptr;
}

bool isPresenting() {
    if (preparing > 0)
        return true;
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [](const QWidget* window) { return isAlert(window) && window->isVisible(); });
}

void beginPreparing() {
    ++preparing;
}

void endPreparing() {
    // Stops at zero, so that an unmatched call cannot cancel out a later beginPreparing().
    preparing = std::max(preparing - 1, 0);
}

void activateApplication(QWidget* window) {
    if (!window)
        return;
    window->raise();
    window->activateWindow();
}

QMessageBox* show(const Content& content, QWidget* window, std::function<void(int response)> onResponse) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setProperty(alertProperty, true);
    setPlainTexts(*box, content);
    setIcon(*box, content.icon);
    const QList<QAbstractButton*> buttons = addButtons(*box, content);
    QObject::connect(box, &QDialog::finished, box, [box, buttons, onResponse = std::move(onResponse)] {
        // Without a clicked button the index is -1 and so is the response; the second button gives
        // firstButtonResponse + 1.
        const qsizetype index = buttons.indexOf(box->clickedButton());
        onResponse(index >= 0 ? NKMessage::firstButtonResponse + int(index) : -1);
    });
    // Must precede show(), as Qt does not apply a modality change to a visible window.
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

} // namespace NKAlert
