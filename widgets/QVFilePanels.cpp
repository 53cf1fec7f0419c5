#include "widgets/QVFilePanels.h"

#include "core/QVLog.h"
#include "platform/foundation/BoundedLook.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QUrl>
#include <QWindow>

#include <atomic>
#include <mutex>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace QVFilePanels {

namespace {

std::atomic<std::chrono::milliseconds::rep> answerBound{500};

struct Kept {
    QHash<QString, QFileDialog*> panels;
    QSet<QFileDialog*> shown;
    // The panel that last moved: Qt's panels share where the last one went, and a new
    // panel looks there when it is made.
    QPointer<QFileDialog> lastMoved;
};
Kept& kept() {
    static Kept panels;
    return panels;
}

// Qt's own record of its panels, in the user's Qt settings.
QSettings qtPanelSettings() {
    return QSettings(QSettings::UserScope, u"QtProject"_s);
}

QString rememberedByQt() {
    const QUrl url(qtPanelSettings().value(u"FileDialog/lastVisited"_s).toString());
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// What Qt writes when one of its panels is deleted, written when ours closes instead:
// where it was left, its recent folders and the places at its side, for the next run.
void rememberForQt(const QFileDialog* panel) {
    QSettings settings = qtPanelSettings();
    settings.beginGroup(u"FileDialog"_s);
    settings.setValue(u"lastVisited"_s, QUrl::fromLocalFile(panel->directory().absolutePath()).toString());
    QStringList history;
    for (const QString& path : panel->history())
        history << QUrl::fromLocalFile(path).toString();
    settings.setValue(u"history"_s, history);
    settings.setValue(u"shortcuts"_s, QUrl::toStringList(panel->sidebarUrls()));
    settings.setValue(u"qtVersion"_s, QString::fromLatin1(qVersion()));
}

// Makes sure the folder a new panel looks at first, before it is told where to open,
// answers: the one the last panel went to in this run, else the one Qt's settings keep.
void settleWhereANewPanelLooks() {
    const QString home = QDir::homePath();
    if (QFileDialog* last = kept().lastMoved) {
        const QString folder = last->directory().absolutePath();
        if (folder != home && firstAnswering({folder}).isEmpty()) {
            QVInfoLog(u"panel", u"%1 does not answer: the panels look in the home folder"_s, folder);
            last->setDirectory(home);
        }
        return;
    }
    const QString remembered = rememberedByQt();
    if (remembered.isEmpty() || remembered == home || !firstAnswering({remembered}).isEmpty())
        return;
    QVInfoLog(u"panel", u"%1 does not answer: the panels look in the home folder"_s, remembered);
    QSettings settings = qtPanelSettings();
    settings.setValue(u"FileDialog/lastVisited"_s, QUrl::fromLocalFile(home).toString());
    settings.sync();
}

// Icons and kinds from what the panel's reading thread already knows of a file (its
// cached attributes) and from its name: Qt's own provider looks at each file again on the
// main thread (its type from its contents), and a share gone quiet held it there. Icons
// are kept for each kind of file: looking one up in the theme costs a walk of each of the
// theme's folders in each place a theme may be (thousands of file look-ups when a user's
// own icon folder has the theme too, and more for an icon it lacks), and the panel asks
// for every file it lists, on the main thread, again whenever the folder changes.
class NamedFileIcons final : public QFileIconProvider {
public:
    QIcon icon(const QFileInfo& info) const override {
        // A kind's icon name; none for a folder.
        const QString name =
            info.isDir() ? QString()
                         : m_types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).iconName();
        // Asked on the main thread and the reading thread alike.
        std::lock_guard lock(m_lock);
        if (const QString theme = QIcon::themeName(); theme != m_theme) {
            m_icons.clear();
            m_theme = theme;
        }
        if (const auto kept = m_icons.constFind(name); kept != m_icons.cend())
            return *kept;
        const QIcon found =
            name.isEmpty() ? QFileIconProvider::icon(QAbstractFileIconProvider::Folder)
                           : QIcon::fromTheme(name, QFileIconProvider::icon(QAbstractFileIconProvider::File));
        m_icons.insert(name, found);
        return found;
    }
    QString type(const QFileInfo& info) const override {
        if (info.isDir())
            return QCoreApplication::translate("QAbstractFileIconProvider", "Folder");
        return m_types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).comment();
    }

private:
    QMimeDatabase m_types;
    mutable std::mutex m_lock;
    mutable QString m_theme;
    mutable QHash<QString, QIcon> m_icons; // by icon name
};

} // namespace

QFileDialog* panel(const QString& purpose) {
    if (QFileDialog* made = kept().panels.value(purpose))
        return made;
    settleWhereANewPanelLooks();
    // Never deleted (see the header): no parent that could take it along.
    auto* made = new QFileDialog(nullptr, QString(), QDir::homePath());
    made->setObjectName(purpose);
    // Never deleted either: a panel's reading thread may ask it until the process ends.
    made->setIconProvider(new NamedFileIcons);
    QObject::connect(made, &QDialog::finished, made, [made] {
        rememberForQt(made);
        // Kept, a hidden panel still reads folders: its name field, were it left holding
        // the keyboard, would show its list of completions over the program's windows
        // once the folder it completes in is read.
        if (QWidget* focused = made->focusWidget())
            focused->clearFocus();
        for (QCompleter* completer : made->findChildren<QCompleter*>())
            if (QAbstractItemView* list = completer->popup())
                list->hide();
    });
    kept().panels.insert(purpose, made);
    return made;
}

void prepare(QFileDialog* panel, const QStringList& folders, QWidget* opener) {
    QString folder = firstAnswering(folders);
    if (folder.isEmpty())
        folder = QDir::homePath();
    panel->setDirectory(folder);
    kept().lastMoved = panel;
    kept().shown.insert(panel);
    // Placed and stacked over the window it belongs to, which does not own it.
    panel->winId();
    if (QWindow* window = panel->windowHandle())
        window->setTransientParent(opener ? opener->window()->windowHandle() : nullptr);
}

QString chooseExistingFile(const QString& purpose, const QString& title, const QString& filter, QWidget* opener) {
    QFileDialog* chooser = panel(purpose);
    if (!title.isEmpty())
        chooser->setWindowTitle(title);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setNameFilter(filter);
    prepare(chooser, {leftIn(chooser), QDir::currentPath()}, opener);
    if (chooser->exec() != QDialog::Accepted || chooser->selectedFiles().isEmpty())
        return QString();
    return chooser->selectedFiles().constFirst();
}

QString leftIn(QFileDialog* panel) {
    return kept().shown.contains(panel) ? panel->directory().absolutePath() : rememberedByQt();
}

QString firstAnswering(const QStringList& folders) {
    QList<QByteArray> paths;
    for (const QString& folder : folders)
        paths << QFile::encodeName(folder);
    const auto isFolder = [](const QByteArray& path) {
        struct stat info {};
        return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
    };
    const auto first = platform::firstAnsweringPath(paths, isFolder, std::chrono::milliseconds(answerBound.load()));
    if (!first) {
        QVInfoLog(u"panel", u"none of %1 answered as a folder in time"_s, folders.join(u", "_s));
        return QString();
    }
    return folders.at(*first);
}

void setAnswerBound(std::chrono::milliseconds bound) {
    answerBound = bound.count();
}

} // namespace QVFilePanels
