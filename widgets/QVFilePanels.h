#pragma once
// Qt's own file panels, kept away from folders that do not answer.
//
// A panel reads folders on a thread of its own, but looks at some on the thread that shows
// it: the folder it is told to open in, and, when it is made, the folder Qt's panels were
// last left in (kept in the process, and in the user's Qt settings, which every Qt program
// shares). On a network share whose server went quiet each such look waits as long as the
// share, and so does deleting a panel, which waits for its reading thread. So the program
// keeps one panel for each use for the whole run and never deletes it, and before a panel
// is made or shown, the folders it would look at are asked on other threads, for a moment
// at most: one that has not answered by then is passed over for the home folder.

#include <QString>
#include <QStringList>

#include <chrono>

class QFileDialog;
class QWidget;

namespace QVFilePanels {

// The panel kept for `purpose` (any name; one panel each), made at its first use.
QFileDialog* panel(const QString& purpose);

// Readies `panel` to show over `opener`'s window: in the first of `folders` that answers,
// else in the home folder.
void prepare(QFileDialog* panel, const QStringList& folders, QWidget* opener);

// One existing file chosen in the panel kept for `purpose`, shown modal over `opener`'s
// window with `title` (empty: Qt's own) and `filter`: opened where it was last left when
// that answers, else in the program's working folder, else home. Empty when none was chosen.
QString chooseExistingFile(const QString& purpose, const QString& title, const QString& filter, QWidget* opener);

// Where `panel` was left when it last closed, or for a panel not shown yet, where Qt's
// panels were last left (as the user's Qt settings say); empty when neither is known.
QString leftIn(QFileDialog* panel);

// The first of `folders` that answers as a folder before the bound passes; empty when
// none does. A folder still unanswered from an earlier question is not asked again: it
// counts as not answering at once, and no more threads wait on it.
QString firstAnswering(const QStringList& folders);

// How long the thread showing a panel waits for folders to answer (tests shorten it).
void setAnswerBound(std::chrono::milliseconds bound);

} // namespace QVFilePanels
