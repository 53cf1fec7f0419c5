/*
 * Checks how a group of playable items gathers the content URLs of its items and what it reports
 * when some of them fail. Each fake item answers from a thread of its own, and resolve() turns the
 * group's callback into a plain Result the tests can compare. Failures are dropped as long as
 * another item gives URLs, and groups given to a group are merged into one flat list.
 */
#include "playback/QVPlayableItemsGroup.h"

#include "core/ErrorQV.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <thread>

namespace {

// A playable item that answers asynchronously from another thread, with URLs or an error.
class FakeItem : public QVItem, public QVPlayableItem {
public:
    // Any code from 0 up makes the item fail and its URLs go unused; the default of -1 means it
    // answers with URLs.
    FakeItem(QString title, QList<QUrl> urls, int errorCode = -1)
        : m_title(std::move(title)), m_urls(std::move(urls)), m_errorCode(errorCode) {}
    QString title() const override { return m_title; }
    qint64 itemType() const override { return TypePlayable; }
    bool contentURLsWithCompletion(const URLsCompletion& completion) override {
        // The completion is copied into the thread, since the caller's reference may be gone when
        // it runs. The item itself is captured only as a pointer, so it must outlive the answer.
        std::thread([=, this] {
            if (m_errorCode >= 0)
                completion({}, platform::Error(u"Fake"_qs, m_errorCode));
            else
                completion(m_urls, std::nullopt);
        }).detach();
        return true;
    }

private:
    QString m_title;
    QList<QUrl> m_urls;
    int m_errorCode;
};

struct Result {
    bool done = false;
    QList<QUrl> urls;
    std::optional<platform::Error> error;
    bool onMain = false;
};

// The callback writes into a local by reference, so the wait has to come before the return.
Result resolve(QVPlayableItemsGroup& group) {
    Result result;
    group.contentURLsWithPlayer(nullptr, [&](const QList<QUrl>& urls, const std::optional<platform::Error>& error) {
        result = {true, urls, error, QThread::currentThread() == qApp->thread()};
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return result.done; }));
    return result;
}

TEST(QVPlayableItemsGroup, MiddleItemFailingKeepsTheOthersAndNoError) {
    const QUrl a(u"file:///a.mkv"_qs), c(u"file:///c.mkv"_qs);
    auto group = QVPlayableItemsGroup::groupWithItem(std::make_shared<FakeItem>(u"A"_qs, QList<QUrl>{a}));
    group->addItem(std::make_shared<FakeItem>(u"B"_qs, QList<QUrl>{}, 3));
    group->addItem(std::make_shared<FakeItem>(u"C"_qs, QList<QUrl>{c}));
    EXPECT_EQ(group->title(), u"A - B - C"_qs);
    EXPECT_EQ(group->itemType(), 1);
    const Result result = resolve(*group);
    // The URLs keep the order of the items, and B's error code 3 leaves no trace: A and C give {a,
    // c}.
    EXPECT_EQ(result.urls, (QList<QUrl>{a, c}));
    EXPECT_FALSE(result.error.has_value());
    EXPECT_TRUE(result.onMain);
}

TEST(QVPlayableItemsGroup, OnlyItemFailingGivesItsError) {
    auto group = QVPlayableItemsGroup::groupWithItem(std::make_shared<FakeItem>(u"A"_qs, QList<QUrl>{}, 5));
    const Result result = resolve(*group);
    EXPECT_TRUE(result.urls.isEmpty());
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->code(), 5);
}

TEST(QVPlayableItemsGroup, GroupsNeverNest) {
    auto first = QVPlayableItemsGroup::groupWithItem(std::make_shared<FakeItem>(u"A"_qs, QList<QUrl>{}));
    // Pointer equality: a group passed alone comes back itself, not wrapped in another.
    EXPECT_EQ(QVPlayableItemsGroup::groupWithItem(first), first);
    auto second = QVPlayableItemsGroup::groupWithItem(std::make_shared<FakeItem>(u"B"_qs, QList<QUrl>{}),
                                                      std::make_shared<FakeItem>(u"C"_qs, QList<QUrl>{}));
    auto joined = QVPlayableItemsGroup::groupWithItem(first, second);
    // The first group is extended in place and returned: its one item plus the two of the second
    // make three.
    EXPECT_EQ(joined, first);
    EXPECT_EQ(first->items().size(), 3);
    EXPECT_EQ(first->title(), u"A - B - C"_qs);
}

} // namespace
