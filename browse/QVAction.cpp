/*
 * Builds the command list for an item and carries the commands out. Work that may block, such as
 * waiting for look-ups or removing files, goes to background queues, and results return through
 * the main queue. Look-ups run side by side in a dispatch group and leave their results in shared
 * Answer objects, which outlive a wait that ran out of time. Removal runs as a chain: confirm if
 * asked to, find the files, then trash or delete them one by one. Each operation takes its own
 * copy of the shared environment at its start.
 */
#include "browse/QVAction.h"

#include "browse/QVActionFiles.h"
#include "torrents/views/QVFileReveal.h"
#include "catalogue/QVDatabase.h"
#include "core/ErrorQV.h"
#include "core/QVLog.h"
#include "core/QVSettingsManager.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileURL.h"
#include "torrents/QVDownloadsManager.h"
#include "widgets/QVDialog.h"

#include <QCoreApplication>

#include <mutex>

using namespace Qt::StringLiterals;
using platform::DispatchPriority;
using platform::DispatchQueue;

namespace {

// Guards currentEnvironment, which may be replaced while another thread copies it.
std::mutex environmentMutex;
QVAction::Environment currentEnvironment;

// Works on a copy and fills just the empty parts. The stored environment keeps its gaps, so a test
// can replace one function and leave the rest to the defaults. The settings are read when a
// default function is called, not here.
QVAction::Environment completed(QVAction::Environment environment) {
    if (!environment.database)
        environment.database = QVDatabase::sharedDatabase();
    if (!environment.confirm) {
        environment.confirm = [](const QString& title, const QString& message, const QString& button,
                                 std::function<void(bool)> answer) {
            QVDialog::questionDialogWithTitle(title, message, button, std::nullopt,
                                              [answer](bool positive, bool) { answer(positive); });
        };
    }
    if (!environment.confirmBeforeDeleting) {
        environment.confirmBeforeDeleting = [] {
            return QVSettingsManager::sharedManager().boolForSetting(QVSettingsKey::ConfirmBeforeDeleting);
        };
    }
    if (!environment.videoFolders) {
        environment.videoFolders = [] {
            return QVSettingsManager::sharedManager().valueForSetting(QVSettingsKey::VideoFolders).toStringList();
        };
    }
    if (!environment.reveal)
        environment.reveal = [](const QList<QUrl>& urls) { (void)QVFileReveal::showItems(urls); };
    if (!environment.download) {
        environment.download = [](const std::shared_ptr<QVItem>& item, QVAction::ErrorCompletion completion) {
            QVDownloadsManager::sharedManager()->addDownloadWithItem(
                item, [completion](const auto&, const std::optional<platform::Error>& error) { completion(error); });
        };
    }
    return environment;
}

// Queues the call even when already on the main thread, so the completion does not run inside the
// method that was asked for it. An empty completion is accepted and dropped.
void completeOnMain(const QVAction::ErrorCompletion& completion, const std::optional<platform::Error>& error) {
    if (completion)
        DispatchQueue::main()->async([completion, error] { completion(error); });
}

// Answers gathered from look-ups that may come on any thread, or never.
template <typename T> class Answer {
public:
    // A later value replaces an earlier one; actionsWithItem() uses this to extend its marks.
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    // Returns a copy, so an answer arriving after the deadline cannot change a list that is being
    // built. Empty means that no answer has come yet.
    [[nodiscard]] std::optional<T> get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<T> m_value;
};

// Resolves the item's content URLs into `answer` as a member of `group`.
// The answer and the group are shared: a late answer after a timed-out wait still
// finds both alive.
void resolveInto(const std::shared_ptr<QVPlayableItem>& playable, const std::shared_ptr<platform::DispatchGroup>& group,
                 const std::shared_ptr<Answer<QList<QUrl>>>& answer, bool subtitles) {
    // Entered before the look-up starts, because the answer may come on another thread before this
    // function returns.
    group->enter();
    auto done = [group, answer](const QList<QUrl>& urls, const std::optional<platform::Error>&) {
        // Stored before leaving the group: a waiter woken by leave() must find the value in place.
        // The error is not passed on, so a failed look-up counts with whatever URLs it delivered.
        answer->set(urls);
        group->leave();
    };
    if (subtitles)
        QVItem::resolveSubtitlesForItem(playable, done);
    else
        QVItem::resolveItem(playable, done);
}

} // namespace

void QVAction::setEnvironment(Environment environment) {
    std::lock_guard lock(environmentMutex);
    currentEnvironment = std::move(environment);
}

QVAction::Environment QVAction::environment() {
    std::lock_guard lock(environmentMutex);
    return completed(currentEnvironment);
}

QVAction::QVAction(std::shared_ptr<QVItem> item, qint64 type) : m_item(std::move(item)), m_type(type) {}

std::shared_ptr<QVAction> QVAction::actionWithItem(std::shared_ptr<QVItem> item, qint64 type) {
    return std::make_shared<QVAction>(std::move(item), type);
}

// Has no item, and its type has no title. isSeparator() goes by that empty title.
std::shared_ptr<QVAction> QVAction::separatorAction() {
    return std::make_shared<QVAction>(nullptr, Separator);
}

QString QVAction::titleForType(qint64 type) {
    switch (type) {
    case MarkAsPlayed: return u"Mark as Played"_s;
    case MarkAsUnplayed: return u"Mark as Unplayed"_s;
    case MarkAsNew: return u"Mark as New"_s;
    case MarkAsNotNew: return u"Mark as Not New"_s;
    // Keyed as on the original platform; the English text says what it does here.
    case ShowInFolder: return u"Show in Finder"_s;
    case MoveToTrash: return u"Move to Trash"_s;
    case Delete: return u"Delete"_s;
    case Download: return u"Download"_s;
    }
    return {};
}

QString QVAction::title() const {
    if (!m_title.isEmpty())
        return m_title;
    const QString key = titleForType(m_type);
    // The displayed text is looked up under "Show in Folder", while titleForType() still returns
    // "Show in Finder" for this type.
    if (m_type == ShowInFolder)
        return QCoreApplication::translate("QVAction", "Show in Folder");
    // An empty key must stay empty, or isSeparator() would no longer recognise a separator.
    return key.isEmpty() ? key : QCoreApplication::translate("QVAction", key.toUtf8().constData());
}

bool QVAction::canTrashFileAtURL(const QUrl& url) {
    return QVActionFiles::canTrashFileAtURL(url);
}

void QVAction::actionsWithItem(const std::shared_ptr<QVItem>& item, ListCompletion completion) {
    if (!completion)
        return;
    const Environment environment = QVAction::environment();
    // The wait below can block for the whole deadline, so it must not happen on the caller's
    // thread.
    DispatchQueue::global(DispatchPriority::Background)->async([item, completion, environment] {
        auto group = std::make_shared<platform::DispatchGroup>();
        auto content = std::make_shared<Answer<QList<QUrl>>>();
        auto marks = std::make_shared<Answer<QList<qint64>>>();
        auto downloadable = std::make_shared<Answer<bool>>();
        if (auto playable = QVItem::playableItemWithItem(item))
            resolveInto(playable, group, content, false);
        // A new item gets MarkAsPlayed, one that is not new gets MarkAsNew, and one that is not
        // new but has a saved position above 0 gets MarkAsNew and MarkAsPlayed.
        if (QVDatabase::canMarkItemAsPlayedOrOpened(item)) {
            group->enter();
            auto database = environment.database;
            database->itemIsNew(item, [group, marks, database](const std::shared_ptr<QVItem>& forItem, bool isNew) {
                if (isNew) {
                    marks->set({MarkAsPlayed});
                    group->leave();
                    return;
                }
                // Set before the position is asked for, so that MarkAsNew is still offered if the
                // second look-up misses the deadline.
                marks->set({MarkAsNew});
                database->savedPositionWithItem(forItem, [group, marks](const auto&, double position, double, double) {
                    if (position > 0)
                        marks->set({MarkAsNew, MarkAsPlayed});
                    // Leaves the group after the nested look-up, so the wait covers both database
                    // questions. Each path through the callbacks must leave exactly once.
                    group->leave();
                });
            });
        }
        group->enter();
        QVDownloadsManager::canDownloadItem(item, [group, downloadable](bool can) {
            downloadable->set(can);
            group->leave();
        });
        (void)group->wait(environment.lookUpDeadline);

        QList<std::shared_ptr<QVAction>> actions;
        for (qint64 type : marks->get().value_or(QList<qint64>{}))
            actions.append(actionWithItem(item, type));
        const QList<QUrl> urls = content->get().value_or(QList<QUrl>{});
        // The file commands need exactly one resolved URL, and a local one. An item with several
        // files, or a remote one, gets neither ShowInFolder nor a removal command.
        if (urls.size() == 1 && urls.first().isLocalFile()) {
            // The separator divides marks from file commands, so it is left out when there are no
            // marks. A new item with one local file that can be trashed gives MarkAsPlayed,
            // separator, ShowInFolder, MoveToTrash.
            if (!actions.isEmpty())
                actions.append(separatorAction());
            actions.append(actionWithItem(item, ShowInFolder));
            actions.append(actionWithItem(item, canTrashFileAtURL(urls.first()) ? MoveToTrash : Delete));
        }
        if (downloadable->get().value_or(false))
            actions.append(actionWithItem(item, Download));
        DispatchQueue::main()->async([completion, item, actions] {
            completion(item, actions.isEmpty() ? std::nullopt : std::optional<ActionList>(actions));
        });
    });
}

void QVAction::runWithCompletion(ErrorCompletion completion) {
    const Environment environment = QVAction::environment();
    switch (m_type) {
    case MarkAsPlayed: environment.database->markItemAsPlayed(m_item); break;
    case MarkAsUnplayed: environment.database->markItemAsUnplayed(m_item); break;
    case MarkAsNew: environment.database->markItemAsNew(m_item); break;
    case MarkAsNotNew: environment.database->markItemAsNotNew(m_item); break;
    // The cases that return pass the completion on. Falling through to the end of the method as
    // well would call it twice.
    case ShowInFolder: return reveal(std::move(completion));
    case MoveToTrash: return removeFiles(true, std::move(completion));
    case Delete: {
        // A copy of the action is kept by the callback, because the user may answer after the
        // original action is gone.
        auto self = std::make_shared<QVAction>(*this);
        // Declining completes without an error, so the caller cannot tell it from a successful
        // deletion by the error alone.
        return confirmDeletionWithCompletion([self, completion](bool confirmed) {
            if (confirmed)
                self->removeFiles(false, completion);
            else
                completeOnMain(completion, std::nullopt);
        });
    }
    case Download:
        // Passed through the main queue again, as the download function may answer on another
        // thread.
        return environment.download(m_item, [completion](const std::optional<platform::Error>& error) {
            completeOnMain(completion, error);
        });
    default: break;
    }
    // Reached by the marks and by types without a command, such as Separator. It reports no error,
    // since the mark calls return nothing that is checked here.
    completeOnMain(completion, std::nullopt);
}

void QVAction::reveal(ErrorCompletion completion) {
    const Environment environment = QVAction::environment();
    auto playable = QVItem::playableItemWithItem(m_item);
    if (!playable)
        return completeOnMain(completion, std::nullopt);
    // Captures the environment and the completion but not `this`, so the action may be destroyed
    // before the answer comes.
    QVItem::resolveItem(playable, [environment, completion](const QList<QUrl>& urls, const auto&) {
        DispatchQueue::main()->async([environment, completion, urls] {
            // With no URLs nothing is shown, but the completion still runs, without an error.
            if (!urls.isEmpty())
                environment.reveal(urls);
            completion ? completion(std::nullopt) : void();
        });
    });
}

void QVAction::removeFiles(bool trash, ErrorCompletion completion) {
    URLsForDeletingItemWithCompletion([trash, completion](const std::optional<QList<QUrl>>& urls) {
        // No list means that the look-up timed out, which is an error. An empty list passes on,
        // removes nothing and completes without one.
        if (!urls) {
            return completeOnMain(completion, platform::Error::withDescription(
                QVErrorDomain, 0,
                QCoreApplication::translate("QVAction",
                                            "The item's files could not be found in time; nothing was deleted.")));
        }
        // Off the main thread: a share whose server went quiet since the files were found
        // holds a removal as long as it stays quiet.
        DispatchQueue::global(DispatchPriority::High)->async([trash, completion, urls = *urls] {
            std::optional<platform::Error> lastError;
            // A failure does not stop the loop: the remaining files are still tried. Each failure
            // is logged, but the completion gets just the last one. If the first and third of
            // three files fail, it reports the third.
            for (const QUrl& url : urls) {
                if (!url.isLocalFile())
                    continue;
                const QByteArray path = platform::FileURL::pathOf(url);
                // An empty string means success; other text is the reason for the failure.
                const QString failure = trash ? QVActionFiles::trashPath(path) : QVActionFiles::removePath(path);
                if (failure.isEmpty())
                    continue;
                QVInfoLog(u"action", trash ? u"Error trashing %1: %2"_s : u"Error deleting %1: %2"_s, url, failure);
                lastError = platform::Error::withDescription(QVErrorDomain, 0, failure);
            }
            completeOnMain(completion, lastError);
        });
    });
}

void QVAction::confirmDeletionWithCompletion(std::function<void(bool confirmed)> completion) {
    const Environment environment = QVAction::environment();
    // Without the question the completion runs at once, inside this call.
    if (!environment.confirmBeforeDeleting())
        return completion(true);
    // Title "Show" with subtitle "Pilot" is asked about as "Show - Pilot". If one of them is empty
    // the other stands alone, and an action without an item gives an empty name.
    QString name = m_item ? m_item->title() : QString();
    if (const auto subtitle = m_item ? m_item->subtitle() : std::nullopt; subtitle && !subtitle->isEmpty())
        name = name.isEmpty() ? *subtitle : name + u" - "_s + *subtitle;
    environment.confirm(
        QCoreApplication::translate("QVAction", "Are you sure you want to delete \"%1\"?").arg(name),
        QCoreApplication::translate("QVAction", "This item will be immediately deleted. You can't undo this action."),
        QCoreApplication::translate("QVAction", "Delete"), std::move(completion));
}

void QVAction::URLsForDeletingItemWithCompletion(URLsCompletion completion) {
    const Environment environment = QVAction::environment();
    // The video folders are read here, before the background work starts, so a setting changed
    // during the look-up does not affect this deletion.
    const QStringList kept = QVActionFiles::keptFolders(environment.videoFolders());
    // Copied so that the background block does not depend on this action staying alive.
    auto item = m_item;
    DispatchQueue::global(DispatchPriority::High)->async([item, completion, environment, kept] {
        auto group = std::make_shared<platform::DispatchGroup>();
        auto content = std::make_shared<Answer<QList<QUrl>>>();
        auto subtitles = std::make_shared<Answer<QList<QUrl>>>();
        auto playable = QVItem::playableItemWithItem(item);
        if (playable) {
            resolveInto(playable, group, content, false);
            resolveInto(playable, group, subtitles, true);
        }
        // Stays unset on a timeout, which removeFiles() must be able to tell from an empty list.
        std::optional<QList<QUrl>> result;
        // Unlike actionsWithItem(), this does not use partial answers: if the files or the
        // subtitles are late, the whole result is dropped, so that no incomplete set is deleted.
        if (group->wait(environment.lookUpDeadline)) {
            const QList<QUrl> urls = content->get().value_or(QList<QUrl>{}) + subtitles->get().value_or(QList<QUrl>{});
            result = QVActionFiles::urlsForDeleting(urls, kept);
        }
        DispatchQueue::main()->async([completion, result] { completion(result); });
    });
}
