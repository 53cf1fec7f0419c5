#pragma once
// The application's commands, from one table: the menu bar the main window shows and
// the same actions added to every player window, so that their shortcuts work from any
// window of the program. A command is validated as its menu opens and again as its
// shortcut fires, by the one handler (the application delegate). Main thread only.

#include <QKeySequence>
#include <QList>
#include <QObject>

#include <optional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

enum class QVMenuCommand {
    Open, OpenURL, CloseWindow, Quit, Preferences,
    Reload, FloatOnTop, SubtitleSize,
    Minimise, BringAllToFront,
    Help,
};

struct QVMenuCommandRow {
    QVMenuCommand command;
    const char* menu;  // the menu's title
    const char* title; // the item's title
    QKeySequence shortcut;
};

// The table: menus in order of appearance, items in order within them.
const std::vector<QVMenuCommandRow>& menuCommands();

struct QVMenuItemState {
    bool enabled = true;
    std::optional<bool> checked; // none: left as it is
};

class QVMenuHandler {
public:
    virtual ~QVMenuHandler() = default;
    virtual QVMenuItemState validateMenuCommand(QVMenuCommand command) = 0;
    // `tag` is the subtitle size for SubtitleSize, else 0.
    virtual void performMenuCommand(QVMenuCommand command, int tag) = 0;
};

// Of `windows`, the visible one that floats above the others, when there is exactly one.
[[nodiscard]] QWidget* uniqueFloatingWindow(const QList<QWidget*>& windows);

class QVAppMenu : public QObject {
    Q_OBJECT
public:
    // The handler outlives the menu.
    explicit QVAppMenu(QVMenuHandler& handler, QObject* parent = nullptr);
    ~QVAppMenu() override;

    // Made once; the main window shows it and owns it from then on.
    QMenuBar* menuBar();
    QAction* action(QVMenuCommand command) const;
    QList<QAction*> actions() const;
    QMenu* subtitlesMenu() const { return m_subtitlesMenu; }

    // Five items, sizes 0 to 4, the stored one checked (none when outside 0 to 4).
    void prepareSubtitlesMenu(qint64 storedSize);
    // Unchecks every size but `size`.
    void checkSubtitleSize(qint64 size);
    // The actions answer their shortcuts in `window` too, but for keys that the window's
    // own actions (added before) already take: those stay the window's everywhere, and
    // the command on such a key answers only in the main window from then on.
    void addShortcutsTo(QWidget* window);

    // Asks the handler and applies its answer to the action.
    void validate(QAction* action);
    // Validates every action of `menu` (as it opens).
    void validateMenu(QMenu* menu);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void trigger(QAction* action);
    QMenu* menuNamed(QMenuBar* bar, const QString& title);

    QVMenuHandler& m_handler;
    QMenuBar* m_menuBar = nullptr;
    QMenu* m_subtitlesMenu = nullptr;
    std::vector<std::pair<QVMenuCommand, QAction*>> m_actions;
};
