/*
 * Creates one action per row of a fixed command table and shares those actions between the menu
 * bar and other windows. The handler decides whether a command is enabled or checked, and a
 * triggered action goes back to it through trigger(). Menus ask for that state as they open,
 * shortcuts as they fire, both by way of validate(). The action list keeps the table's order,
 * which the building of the menu bar relies on.
 */
#include "app/QVAppMenu.h"

#include "core/QVSettingsManager.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <algorithm>

// The constructor makes one action per row in this order, and menuBar() pairs rows with actions by
// index. A menu takes its place in the bar from the first row that names it.
const std::vector<QVMenuCommandRow>& menuCommands() {
    static const std::vector<QVMenuCommandRow> rows{
        {QVMenuCommand::Open, "File", "Open…", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {QVMenuCommand::OpenURL, "File", "Open URL…", QKeySequence(Qt::CTRL | Qt::Key_L)},
        {QVMenuCommand::CloseWindow, "File", "Close Window", QKeySequence(Qt::CTRL | Qt::Key_W)},
        {QVMenuCommand::Preferences, "File", "Preferences…", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {QVMenuCommand::Quit, "File", "Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {QVMenuCommand::Reload, "View", "Reload", QKeySequence(Qt::CTRL | Qt::Key_R)},
        {QVMenuCommand::FloatOnTop, "View", "Float on Top", QKeySequence(Qt::CTRL | Qt::Key_T)},
        {QVMenuCommand::SubtitleSize, "View", "Subtitle Size", QKeySequence()},
        {QVMenuCommand::Minimise, "Window", "Minimise", QKeySequence(Qt::CTRL | Qt::Key_M)},
        {QVMenuCommand::BringAllToFront, "Window", "Bring All to Front", QKeySequence()},
        {QVMenuCommand::Help, "Help", "Quenvo Help", QKeySequence(Qt::Key_F1)},
    };
    return rows;
}

// Null means either that no window qualifies or that several do: with two visible floating windows
// the second one ends the search. The list must not hold null pointers.
QWidget* uniqueFloatingWindow(const QList<QWidget*>& windows) {
    QWidget* found = nullptr;
    for (QWidget* window : windows) {
        if (!window->isVisible() || !window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            continue;
        if (found)
            return nullptr;
        found = window;
    }
    return found;
}

QVAppMenu::QVAppMenu(QVMenuHandler& handler, QObject* parent)
    : QObject(parent), m_handler(handler) {
    for (const QVMenuCommandRow& row : menuCommands()) {
        auto* action = new QAction(QCoreApplication::translate("QVAppMenu", row.title), this);
        action->setShortcut(row.shortcut);
        // addShortcutsTo() may later narrow this context for a single command.
        action->setShortcutContext(Qt::ApplicationShortcut);
        // Qt flips a checkable action's mark when it is activated; the next validation puts the
        // handler's value back if it gives one.
        action->setCheckable(row.command == QVMenuCommand::FloatOnTop);
        // Qt sends the shortcut event to the action itself, so the filter has to sit on the
        // action.
        action->installEventFilter(this);
        connect(action, &QAction::triggered, this, [this, action] { trigger(action); });
        m_actions.emplace_back(row.command, action);
    }
}

QVAppMenu::~QVAppMenu() = default;

QAction* QVAppMenu::action(QVMenuCommand command) const {
    const auto found = std::find_if(m_actions.begin(), m_actions.end(),
                                    [command](const auto& entry) { return entry.first == command; });
    return found == m_actions.end() ? nullptr : found->second;
}

QList<QAction*> QVAppMenu::actions() const {
    QList<QAction*> list;
    for (const auto& entry : m_actions)
        list << entry.second;
    return list;
}

// Finds a menu by its translated title, or adds it and connects its signals. Reusing the menu
// keeps those connections from being made twice.
QMenu* QVAppMenu::menuNamed(QMenuBar* bar, const QString& title) {
    for (QAction* entry : bar->actions())
        if (entry->menu() && entry->text() == title)
            return entry->menu();
    QMenu* menu = bar->addMenu(title);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    // Closed menus leave every action enabled, so that a shortcut always reaches the
    // validation below instead of being dropped by a state taken when a menu last opened.
    connect(menu, &QMenu::aboutToHide, this, [menu] {
        for (QAction* action : menu->actions())
            action->setEnabled(true);
    });
    return menu;
}

// Built on the first call and without a parent; later calls return the same bar. The constructor
// has filled m_actions by then, so the indices below match the table.
QMenuBar* QVAppMenu::menuBar() {
    if (m_menuBar)
        return m_menuBar;
    m_menuBar = new QMenuBar;
    for (std::size_t index = 0; index < m_actions.size(); ++index) {
        const QVMenuCommandRow& row = menuCommands()[index];
        QMenu* menu = menuNamed(m_menuBar, QCoreApplication::translate("QVAppMenu", row.menu));
        QAction* action = m_actions[index].second;
        // The submenu puts its own entry in the menu, so the row's action is just linked to it;
        // adding that action as well would show the item twice.
        if (row.command == QVMenuCommand::SubtitleSize) {
            m_subtitlesMenu = menu->addMenu(action->text());
            action->setMenu(m_subtitlesMenu);
            continue;
        }
        // The File menu thus reads Open, Open URL, Close Window, a separator, Preferences, a
        // separator, Quit.
        if (row.command == QVMenuCommand::Quit || row.command == QVMenuCommand::Preferences)
            menu->addSeparator();
        menu->addAction(action);
    }
    return m_menuBar;
}

// May be called before the menu bar exists, since it builds the bar to get the submenu. The old
// items are cleared first, so repeated calls still leave five. A stored size of 2 checks the third
// item.
void QVAppMenu::prepareSubtitlesMenu(qint64 storedSize) {
    if (!m_subtitlesMenu)
        menuBar();
    m_subtitlesMenu->clear();
    for (int size = 0; size <= 4; ++size) {
        QAction* item = m_subtitlesMenu->addAction(QVSettingsManager::stringWithSize(size).value_or(QString()));
        item->setCheckable(true);
        item->setData(size);
        item->setChecked(size == storedSize);
        // The size is captured by value for each item and goes straight to the handler, without
        // passing through trigger().
        connect(item, &QAction::triggered, this, [this, size] {
            m_handler.performMenuCommand(QVMenuCommand::SubtitleSize, size);
        });
    }
}

// The items form no exclusive group, so choosing one leaves the earlier mark in place until this
// sets them all. Before the submenu exists there is nothing to mark.
void QVAppMenu::checkSubtitleSize(qint64 size) {
    if (!m_subtitlesMenu)
        return;
    for (QAction* item : m_subtitlesMenu->actions())
        item->setChecked(item->data().toLongLong() == size);
}

void QVAppMenu::addShortcutsTo(QWidget* window) {
    // One owner for each key: a key the window's own commands take stays theirs (the
    // player's Float on Top floats that very window). The application's command on such a
    // key then answers only in the windows that hold it (the main window, by its menu
    // bar): as an application-wide shortcut it would meet the window's own in the window
    // whenever the menu bar is shown, and of two actions on one key Qt fires neither.
    QList<QKeySequence> owned;
    for (const QAction* own : window->actions())
        owned << own->shortcuts();
    for (const auto& [command, action] : m_actions) {
        const QKeySequence key = action->shortcut();
        // A command without a key gains nothing from being added to a window; Subtitle Size and
        // Bring All to Front are skipped here.
        if (key.isEmpty())
            continue;
        // The action is shared, so the narrower context holds for all windows that carry it, and
        // nothing here widens it again. If a window owns Ctrl+T, Float on Top is not added there
        // and answers elsewhere just in the active window holding it.
        if (owned.contains(key))
            action->setShortcutContext(Qt::WindowShortcut);
        else
            window->addAction(action);
    }
}

// Actions that are not in the table, such as separators, are passed over. Without a checked value
// from the handler the mark stays as it is.
void QVAppMenu::validate(QAction* action) {
    const auto found = std::find_if(m_actions.begin(), m_actions.end(),
                                    [action](const auto& entry) { return entry.second == action; });
    if (found == m_actions.end())
        return;
    const QVMenuItemState state = m_handler.validateMenuCommand(found->first);
    action->setEnabled(state.enabled);
    if (state.checked)
        action->setChecked(*state.checked);
}

void QVAppMenu::validateMenu(QMenu* menu) {
    for (QAction* action : menu->actions())
        validate(action);
}

bool QVAppMenu::eventFilter(QObject* watched, QEvent* event) {
    // A shortcut is validated as it fires; a command that is not valid now does nothing.
    if (event->type() == QEvent::Shortcut)
        if (auto* action = qobject_cast<QAction*>(watched)) {
            validate(action);
            // The answer is read before the action is enabled again. Left disabled, the action
            // would not get its next shortcut event and could not be validated anew. Returning
            // true swallows the event, so triggered is not emitted.
            const bool enabled = action->isEnabled();
            action->setEnabled(true);
            if (!enabled)
                return true;
        }
    return QObject::eventFilter(watched, event);
}

// Subtitle Size is left out because its items report their own size; a tag of 0 from here would be
// taken for a real size.
void QVAppMenu::trigger(QAction* action) {
    const auto found = std::find_if(m_actions.begin(), m_actions.end(),
                                    [action](const auto& entry) { return entry.second == action; });
    if (found != m_actions.end() && found->first != QVMenuCommand::SubtitleSize)
        m_handler.performMenuCommand(found->first, 0);
}
