// The library list: rows by type and title, selection, images.

#include "browse/QVLibraryListViewController.h"
#include "core/kd/KDImageStore.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WidgetsTestSupport.h"

#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace qvtest;

namespace {

// Checks how the library list turns libraries into rows, tracks the selection, obtains icons and
// handles the arrow keys. Stub libraries carry just a title, a type and optional image data, and a
// recording delegate notes what gets chosen. Row numbers in the checks count the type titles too,
// so the first library stands at row 1, under its title at row 0. Icons go through the shared
// image store, which outlives a single list, so the fixture drains it after each test.
class TypedLibrary : public QVLibraryProtocol {
public:
    TypedLibrary(QString title, qint64 type) : m_title(std::move(title)), m_type(type) {}
    // Left empty, the row has no picture of its own to show; a test fills this, the URL below, or
    // both before handing the library to the list.
    std::optional<QImage> image;
    std::optional<QUrl> imageURL;
    QString className() const override { return QStringLiteral("TypedLibrary"); }
    QString libraryTitle() const override { return m_title; }
    qint64 libraryType() const override { return m_type; }
    std::optional<QImage> libraryImage() const override { return image; }
    std::optional<QUrl> libraryImageURL() const override { return imageURL; }
    // The completion is not called here or in itemsInGroup, so a test that waited for a group or
    // items from this stub would wait in vain.
    void groupWithId(const QString&, const GroupCompletion&) override {}
    void itemsInGroup(const std::shared_ptr<QVGroup>&, const std::shared_ptr<QVSection>&, const QVariant&,
                      const ItemsCompletion&) override {}

private:
    QString m_title;
    qint64 m_type;
};

class RecordingListDelegate : public QVLibraryListViewDelegate {
public:
    // Titles in the order they were chosen, so comparing the whole list also catches an unwanted
    // or repeated call.
    QStringList chosen;
    void libraryListViewControllerDidSelectLibrary(QVLibraryListViewController&, const QVLibraryPtr& library) override {
        chosen << library->libraryTitle();
    }
};

// Flattens rows to text: a row without a library is a type title and is put in brackets, which
// keeps it distinct from a library of the same name.
QStringList rowTexts(const QList<QVLibraryListViewController::Row>& rows) {
    QStringList texts;
    for (const auto& row : rows)
        texts << (row.library ? row.library->libraryTitle() : QStringLiteral("[%1]").arg(row.title));
    return texts;
}

class LibraryListTest : public WidgetsTest {
protected:
    // A request that the rebuilt rows dropped may still be decoding its answer on a worker:
    // it ends before the application it decodes with does, as the program's quit waits too.
    void TearDown() override {
        WidgetsTest::TearDown();
        // The drain reports whether it finished within five seconds; a decode still running after
        // that fails the test.
        EXPECT_TRUE(KDImageStore::drainSharedStore(std::chrono::seconds(5)));
    }
};

} // namespace

TEST_F(LibraryListTest, RowsByTypeThenTitle) {
    // The input is out of order on purpose. Types 1, 2 and 3 each get a title row, the two of type
    // 3 share one and are sorted beneath it, and type 42, which has no title, comes last without a
    // bracketed row.
    const QList<QVLibraryPtr> libraries{
        std::make_shared<TypedLibrary>(QStringLiteral("b server"), 3), std::make_shared<TypedLibrary>(QStringLiteral("Zeta"), 1),
        std::make_shared<TypedLibrary>(QStringLiteral("A server"), 3), std::make_shared<TypedLibrary>(QStringLiteral("Odd"), 42),
        std::make_shared<TypedLibrary>(QStringLiteral("Alpha"), 2)};
    EXPECT_EQ(rowTexts(QVLibraryListViewController::rowsWithLibraries(libraries)).join(QLatin1Char('|')).toStdString(),
              "[My Mac]|Zeta|[File Servers]|Alpha|[Media Servers]|A server|b server|Odd");
}

TEST_F(LibraryListTest, SelectionAndChoosing) {
    auto first = std::make_shared<TypedLibrary>(QStringLiteral("First"), 1);
    auto second = std::make_shared<TypedLibrary>(QStringLiteral("Second"), 1);
    QVLibraryListViewController list;
    RecordingListDelegate delegate;
    list.setListViewDelegate(&delegate);
    list.setLibraries({first, second});
    // This library is not in the list, so nothing may be selected, yet the current row, which the
    // keyboard moves from, must still be a library and not the title at row 0.
    list.setSelectedLibrary(std::make_shared<TypedLibrary>(QStringLiteral("Elsewhere"), 1));
    EXPECT_TRUE(list.listView()->selectedItems().isEmpty());
    EXPECT_EQ(list.listView()->currentRow(), 1) << "the keyboard starts at the first library";
    list.setSelectedLibrary(first);
    EXPECT_EQ(list.listView()->currentRow(), 1);
    EXPECT_EQ(list.listView()->item(0)->sizeHint().height(), QVLibraryListViewController::TitleRowHeight);
    // The library already selected, and the title row, tell nobody.
    emit list.listView()->itemActivated(list.listView()->item(1));
    emit list.listView()->itemActivated(list.listView()->item(0));
    // Row 2 is Second, which differs from the selected First, so this is the one activation of the
    // three that reaches the delegate.
    emit list.listView()->itemActivated(list.listView()->item(2));
    EXPECT_EQ(delegate.chosen, QStringList{QStringLiteral("Second")});
}

TEST_F(LibraryListTest, ImagesFromTheLibraryOrTheStore) {
    auto own = std::make_shared<TypedLibrary>(QStringLiteral("Own"), 1);
    QImage blue(4, 4, QImage::Format_ARGB32_Premultiplied);
    blue.fill(Qt::blue);
    own->image = blue;
    // With both an image and a URL set, the image must win: the count of pending requests below
    // would be 2 instead of 1 if this URL were fetched as well.
    own->imageURL = QUrl(QStringLiteral("http://127.0.0.1:9/never.png"));
    auto remote = std::make_shared<TypedLibrary>(QStringLiteral("Remote"), 1);
    remote->imageURL = QUrl(QStringLiteral("http://127.0.0.1:9/icon.png"));
    QVLibraryListViewController list;
    list.setLibraries({own, remote});
    // The own image makes no request; the remote one waits for the store.
    EXPECT_FALSE(list.listView()->item(1)->icon().isNull());
    EXPECT_EQ(list.pendingImageRequests(), 1);
    // Rebuilt rows drop the earlier request.
    list.setLibraries({own});
    EXPECT_EQ(list.pendingImageRequests(), 0);
    QImage red(4, 4, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    // Caching the picture under the remote library's URL lets the rebuilt row get its icon from
    // the store, with no server answering. The icon may arrive after setLibraries returns, hence
    // the wait.
    KDImageStore::sharedStore()->cacheImage(red, {}, std::nullopt, *remote->imageURL);
    list.setLibraries({remote});
    ASSERT_TRUE(waitUntil([&] { return !list.listView()->item(1)->icon().isNull(); }));
}

// Up and Down pass over the type titles, and stay on the first or last library at the ends.
TEST_F(LibraryListTest, ArrowsPassOverTypeTitles) {
    QVLibraryListViewController list;
    RecordingListDelegate delegate;
    list.setListViewDelegate(&delegate);
    // [My Mac] Disk, [Live TV] Channels, [Streaming] Stream
    list.setLibraries({std::make_shared<TypedLibrary>(QStringLiteral("Disk"), 1),
                       std::make_shared<TypedLibrary>(QStringLiteral("Channels"), 4),
                       std::make_shared<TypedLibrary>(QStringLiteral("Stream"), 6)});
    list.resize(320, 300);
    list.show();
    list.listView()->setFocus();
    // Titles take rows 0, 2 and 4, so the libraries are at 1, 3 and 5, and the list starts on the
    // first of them with no selection set.
    ASSERT_EQ(list.listView()->currentRow(), 1);
    // Each pair is a key and the row expected after it. The steps run on from one another: 1 to 3
    // to 5, held at 5, then back to 3 and 1, held at 1.
    const std::pair<Qt::Key, int> steps[] = {
        {Qt::Key_Down, 3}, {Qt::Key_Down, 5}, {Qt::Key_Down, 5}, {Qt::Key_Up, 3}, {Qt::Key_Up, 1}, {Qt::Key_Up, 1}};
    for (const auto& [key, row] : steps) {
        QTest::keyClick(list.listView(), key);
        EXPECT_EQ(list.listView()->currentRow(), row) << key;
    }
    QTest::keyClick(list.listView(), Qt::Key_Down);
    QTest::keyClick(list.listView(), Qt::Key_Return);
    // Down moves from row 1 to row 3 and Return chooses it. A single entry also shows that the
    // arrow keys alone choose nothing.
    EXPECT_EQ(delegate.chosen, QStringList{QStringLiteral("Channels")});
}
