#pragma once
// One command on one item from its context menu: mark it played, unplayed, new or not
// new, show its files in the file manager, move them to the trash, delete them, or
// download the item. actionsWithItem() builds the list that makes sense for an item.
//
// Threads: made and run from the main thread; completions always arrive later on the
// main queue, once. Look-ups run on background queues and wait at most
// `Environment::lookUpDeadline` for the database, the item's resolution and the
// downloads check; what has not answered by then counts as nothing. A deletion whose
// file look-up times out deletes nothing and completes with an error.

#include "catalogue/QVItem.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QVDatabase;

class QVAction {
public:
    enum Type : qint64 {
        Separator = 0,
        MarkAsPlayed = 1,
        MarkAsUnplayed = 2,
        MarkAsNew = 3,
        MarkAsNotNew = 4,
        ShowInFolder = 5,
        MoveToTrash = 6,
        Delete = 7,
        Download = 8,
    };
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>& error)>;
    using ActionList = QList<std::shared_ptr<QVAction>>;
    // Nothing for an empty list.
    using ListCompletion =
        std::function<void(const std::shared_ptr<QVItem>& item, const std::optional<ActionList>& actions)>;
    using URLsCompletion = std::function<void(const std::optional<QList<QUrl>>& urls)>;

    // What the actions work with; tests replace parts of it.
    struct Environment {
        std::shared_ptr<QVDatabase> database; // the shared database when null
        // Asks whether to delete (title, message, button) and answers (confirmed).
        std::function<void(const QString& title, const QString& message, const QString& button,
                           std::function<void(bool confirmed)>)> confirm; // the question dialog when empty
        std::function<bool()> confirmBeforeDeleting;      // the setting when empty
        std::function<QStringList()> videoFolders;        // the "video-folders" setting when empty
        std::function<void(const QList<QUrl>&)> reveal;   // the file manager when empty
        std::function<void(const std::shared_ptr<QVItem>&, ErrorCompletion)> download; // the shared manager
        std::chrono::milliseconds lookUpDeadline{10000};
    };
    static void setEnvironment(Environment environment);
    [[nodiscard]] static Environment environment();

    QVAction(std::shared_ptr<QVItem> item, qint64 type);
    [[nodiscard]] static std::shared_ptr<QVAction> actionWithItem(std::shared_ptr<QVItem> item, qint64 type);
    [[nodiscard]] static std::shared_ptr<QVAction> separatorAction();

    // The list for an item (completion on the main queue; empty for none). Nothing
    // happens without a completion.
    static void actionsWithItem(const std::shared_ptr<QVItem>& item, ListCompletion completion);
    [[nodiscard]] static bool canTrashFileAtURL(const QUrl& url);

    // The set title, else the type's ("" for a type without one).
    [[nodiscard]] QString title() const;
    void setTitle(const QString& title) { m_title = title; }
    [[nodiscard]] std::shared_ptr<QVItem> item() const { return m_item; }
    [[nodiscard]] qint64 actionType() const { return m_type; }
    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] bool isSeparator() const { return title().isEmpty(); }
    // The English text of a type, the key of its translation.
    [[nodiscard]] static QString titleForType(qint64 type);

    void runWithCompletion(ErrorCompletion completion);
    void confirmDeletionWithCompletion(std::function<void(bool confirmed)> completion);
    // The files and folders that belong to the item; nothing when the look-up timed out.
    void URLsForDeletingItemWithCompletion(URLsCompletion completion);

private:
    void reveal(ErrorCompletion completion);
    void removeFiles(bool trash, ErrorCompletion completion);

    std::shared_ptr<QVItem> m_item;
    qint64 m_type;
    QString m_title;
    bool m_enabled = false;
};
