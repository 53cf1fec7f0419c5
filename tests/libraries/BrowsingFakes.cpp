/*
 * Turns each request into a call that holds its finished answer, then lets answer() run it inline
 * once or twice, keep it in pending, or start it on a detached thread. The calls capture copies of
 * the group or page and not the library, so changing the script later does not alter an answer
 * already made. Pages are handed out by request number, whatever group is asked for.
 */
#include "tests/libraries/BrowsingFakes.h"

namespace qvtest {

QVItem::ItemList namedItems(int count) {
    QVItem::ItemList items;
    for (int i = 0; i < count; ++i)
        items << std::make_shared<NamedItem>(QStringLiteral("Item %1").arg(i), QVItem::TypePlayable);
    return items;
}

void ScriptedLibrary::answer(std::function<void()> call) {
    switch (answering) {
    case Answering::AtOnce:
        call();
        break;
    case Answering::Later:
        pending << call;
        break;
    case Answering::OtherThread:
        std::thread(call).detach();
        break;
    case Answering::Twice:
        call();
        call();
        break;
    }
}

void ScriptedLibrary::groupWithId(const QString&, const GroupCompletion& completion) {
    auto answered = group;
    answer([completion, answered] { completion(answered, std::nullopt); });
}

void ScriptedLibrary::itemsInGroup(const std::shared_ptr<QVGroup>&, const std::shared_ptr<QVSection>& section,
                                   const QVariant& continuation, const ItemsCompletion& completion) {
    // Counted before this request is logged, so it starts at 0: with two pages, the third request
    // has index 2 and gets the error.
    const int index = int(requests.size());
    requests << QStringLiteral("%1 %2").arg(section ? section->sectionId() : QStringLiteral("-"),
                                            continuation.isValid() ? continuation.toString() : QStringLiteral("-"));
    if (index >= pages.size()) {
        answer([completion] {
            completion(std::nullopt, QVariant(), platform::Error(QStringLiteral("Test"), 7, {}));
        });
        return;
    }
    const auto page = pages.at(index);
    answer([completion, page] { completion(page.first, page.second, std::nullopt); });
}

void ScriptedLibrary::answerPending() {
    // pending is emptied before the calls run, so a request made from within a completion waits
    // for the next answerPending().
    for (const auto& call : std::exchange(pending, {}))
        call();
}

} // namespace qvtest
