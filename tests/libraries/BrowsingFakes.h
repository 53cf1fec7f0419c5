/*
 * Stands in for both ends of browsing: the viewers write each instruction into calls as a short
 * string, and the library serves answers from fields that a test fills in beforehand. A test sets
 * pages, group and answering, lets the code under test run, then compares calls and requests with
 * the expected lines. The library viewer owns the group and item viewers it hands out, while
 * delegates are held weakly, so a fake never keeps its delegate alive. Nothing here is locked.
 */
#pragma once
// Fakes of the browsing seams: a group viewer and a library viewer that record what they
// are told, and a library whose answers the test scripts (at once, later, from another
// thread, twice). Main thread, except where a library answers from its own thread.

#include "libraries/QVGroupViewer.h"
#include "libraries/QVItemController.h"
#include "libraries/QVLibraryViewer.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qvtest {

// A list as one printable line, for readable failures.
inline std::string joined(const QStringList& list) {
    return list.join(QStringLiteral(" | ")).toStdString();
}

// Flags are logged as 0 or 1 and a missing list as "-": two items appended with no more to come
// give "items 2 1 0", while no list at all, not appended, gives "items - 0 0". An empty list logs
// 0, so the two cases stay apart.
class RecordingGroupViewer : public QVGroupViewer {
public:
    QStringList calls;
    std::weak_ptr<QVGroupViewerDelegate> delegate;
    // Holds just the list from the latest setItems or replaceItems. An appended page overwrites
    // the one before it and is not joined to it.
    std::optional<QVItem::ItemList> items;

    void setLibrary(const QVLibraryPtr&) override { calls << QStringLiteral("library"); }
    // The group must not be null, as its id is read directly; a null section, in contrast, is
    // logged as "-".
    void setGroup(const std::shared_ptr<QVGroup>& group) override { calls << QStringLiteral("group ") + group->groupId(); }
    void setSection(const std::shared_ptr<QVSection>& section) override {
        calls << QStringLiteral("section ") + (section ? section->sectionId() : QStringLiteral("-"));
    }
    void setPreferredThumbnailRatio(double ratio) override { calls << QStringLiteral("ratio %1").arg(ratio); }
    void setItems(const std::optional<QVItem::ItemList>& newItems, bool byAppending, bool hasMore) override {
        items = newItems;
        calls << QStringLiteral("items %1 %2 %3")
                     .arg(newItems ? QString::number(newItems->size()) : QStringLiteral("-"))
                     .arg(int(byAppending))
                     .arg(int(hasMore));
    }
    void replaceItems(const std::optional<QVItem::ItemList>& newItems, bool hasMore) override {
        items = newItems;
        calls << QStringLiteral("replace %1 %2")
                     .arg(newItems ? QString::number(newItems->size()) : QStringLiteral("-"))
                     .arg(int(hasMore));
    }
    void setLoading(bool loading) override { calls << QStringLiteral("loading %1").arg(int(loading)); }
    // A missing text leaves no entry, so a test cannot tell from calls that it was passed.
    void setLoadingInformativeText(const std::optional<QString>& text) override {
        if (text)
            calls << QStringLiteral("text ") + *text;
    }
    // Gives null once the delegate has been destroyed, because only a weak reference is kept.
    std::shared_ptr<QVGroupViewerDelegate> groupViewerDelegate() const override { return delegate.lock(); }
    void setGroupViewerDelegate(std::weak_ptr<QVGroupViewerDelegate> newDelegate) override {
        delegate = std::move(newDelegate);
    }
    // Hands over the log and leaves it empty, so the next take() shows only what was called in
    // between.
    QStringList take() { return std::exchange(calls, {}); }
};

class NamedItem : public QVItem {
public:
    NamedItem(QString title, qint64 type) : m_title(std::move(title)), m_type(type) {}
    QString title() const override { return m_title; }
    qint64 itemType() const override { return m_type; }

private:
    QString m_title;
    qint64 m_type;
};

QVItem::ItemList namedItems(int count);

// How the library answers.
enum class Answering { AtOnce, Later, OtherThread, Twice };

class ScriptedLibrary : public QVLibraryProtocol {
public:
    Answering answering = Answering::AtOnce;
    std::shared_ptr<QVGroup> group;
    // Per request: the items and the continuation; a request past the list gets an error.
    QList<std::pair<QVItem::ItemList, QVariant>> pages;
    std::optional<double> ratio;
    std::optional<QString> text;
    // One "section continuation" line per request, with "-" for a missing part, such as "movies -"
    // for a first page. Its length also picks the next entry of pages, so clearing it starts the
    // script again from the first page.
    QStringList requests;
    int reloads = 0;
    // Filled only under Answering::Later, in the order of the requests.
    QList<std::function<void()>> pending;

    QString className() const override { return QStringLiteral("ScriptedLibrary"); }
    QString libraryTitle() const override { return QStringLiteral("Scripted"); }
    qint64 libraryType() const override { return 1; }
    std::optional<QString> loadingInformativeText() const override { return text; }
    std::optional<double> preferredThumbnailRatio(const std::shared_ptr<QVGroup>&,
                                                  const std::shared_ptr<QVSection>&) const override {
        return ratio;
    }
    // Counts the call and returns true, since the new count is at least 1 and converts to true.
    bool prepareForReload() override { return ++reloads; }
    void groupWithId(const QString& groupId, const GroupCompletion& completion) override;
    void itemsInGroup(const std::shared_ptr<QVGroup>& group, const std::shared_ptr<QVSection>& section,
                      const QVariant& continuation, const ItemsCompletion& completion) override;
    // Runs the answers held back by Answering::Later.
    void answerPending();

private:
    // Every answer goes through here, errors included. With OtherThread the thread is detached, so
    // the test must wait for the completion itself and keep alive whatever that completion uses.
    void answer(std::function<void()> call);
};

// Keeps the pages it makes, as a window would.
class RecordingLibraryViewer : public QVLibraryViewer {
public:
    QStringList calls;
    std::weak_ptr<QVLibraryViewerDelegate> delegate;
    QList<std::shared_ptr<RecordingGroupViewer>> groupViewers;
    QList<std::shared_ptr<QVItemViewer>> itemViewers;

    void setLibrary(const QVLibraryPtr& library) override {
        calls << QStringLiteral("library ") + (library ? library->libraryTitle() : QStringLiteral("-"));
    }
    void setRootGroupController(const std::shared_ptr<QVGroupController>&) override { calls << QStringLiteral("root"); }
    void pushGroupController(const std::shared_ptr<QVGroupController>&) override { calls << QStringLiteral("push group"); }
    void pushItemController(const std::shared_ptr<QVItemController>&) override { calls << QStringLiteral("push item"); }
    // The raw pointer is valid while its entry stays in groupViewers, which owns the viewer.
    // Growth of the list moves the shared pointers but not the viewers, so earlier pointers hold.
    QVGroupViewer* newGroupViewer() override {
        groupViewers << std::make_shared<RecordingGroupViewer>();
        return groupViewers.last().get();
    }
    QVItemViewer* newItemViewer() override {
        itemViewers << std::make_shared<QVItemViewer>();
        return itemViewers.last().get();
    }
    void showErrorMessageWithTitle(const QString& title, const QString& message) override {
        // Both texts are filled in by one arg() call, so a "%2" inside the title is kept as text
        // and not replaced by the message.
        calls << QStringLiteral("error %1: %2").arg(title, message);
    }
    std::shared_ptr<QVLibraryViewerDelegate> libraryViewerDelegate() const override { return delegate.lock(); }
    void setLibraryViewerDelegate(std::weak_ptr<QVLibraryViewerDelegate> newDelegate) override {
        delegate = std::move(newDelegate);
    }
};

} // namespace qvtest
