#pragma once
// The pages of `qvwidgets gallery`: every shell control, each reporting what it hears
// through `say` as one line on the standard output.

#include <QMap>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QVPopover;

namespace gallery {

using Say = std::function<void(const QString& line)>;

// The controls the real-input test and the screenshots reach, by name.
using Named = QMap<QString, QWidget*>;

// The root page: buttons that push a page, ask a question, show a message, open the
// languages sheet, a popover and the tables page; round buttons, the user button, a
// clickable view, spinners and a label.
QWidget* makeControlsPage(const QUrl& avatar, const Say& say, Named& named);
// A page pushed by "Push page", numbered.
QWidget* makeDetailsPage(int number);
// Three tables side by side: empty, loading and filled.
QWidget* makeTablesPage();
// What the popover shows: a navigation controller with a page that pushes a larger one.
void fillPopover(QVPopover* popover, const Say& say);

// Reports the pointer entering and leaving `widget` as "hover NAME on|off".
void reportHover(QWidget* widget, const QString& name, const Say& say);

} // namespace gallery
