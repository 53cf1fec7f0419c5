/*
 * Runs QVAction's menus and actions against real files and a real QVDatabase, with the questions,
 * revealing and downloading replaced by callbacks that record what they were given. The fixture
 * installs a static environment before each test and empties it afterwards. Its helpers
 * actionTypes and run start an asynchronous call and turn the event loop until the completion
 * arrives, so a test reads as if the call were synchronous. Tests that need file systems of their
 * own first enter a mount namespace and build on that.
 */
#include "browse/QVAction.h"
#include "browse/QVActionFiles.h"
#include "catalogue/QVDatabase.h"
#include "platform/foundation/FileURL.h"
#include "tests/browse/BrowseTestItems.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/StallingMount.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The ASSERT only leaves this function: a failure is recorded, but the calling test goes on
// without the file. A file already there is cut down to the one byte.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// A file named by exactly these bytes, its folders made as needed.
void touchBytes(const QByteArray& path) {
    // The search starts at 1 so that the leading slash does not yield an empty folder name:
    // "/a/b/f" makes "/a", then "/a/b". The result of mkdir is ignored because most folders exist
    // already; one that is really missing makes the open below fail.
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0700);
    // The system call takes the bytes as they stand. A QString path would have to be decoded
    // first, which a lone \xE9 does not survive as UTF-8.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
}

// Looks at the name itself with lstat, so a link whose target is gone still counts as existing.
bool existsBytes(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

// Hidden entries have to be asked for, or .DS_Store would be missing from the list. Sorting by
// name lets two listings be compared as plain lists.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives each test a folder and a database of its own, and holds what the environment's callbacks
// read (m_confirm, m_answer, m_videoFolders) and what they record (m_questions, m_revealed,
// m_downloads).
class QVActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is shared by all tests in the process, so no test finds files that an
        // earlier one left in its folder.
        m_root = QDir(qvtest::testRoot()).filePath(u"actions-%1"_s.arg(++s_runs));
        QDir().mkpath(m_root);
        QVDatabase::Options options;
        options.path = QDir(m_root).filePath(u"qv.db"_s);
        m_database = std::make_shared<QVDatabase>(options);
        QVAction::Environment environment;
        environment.database = m_database;
        // The callbacks read the members when they are called, so a test may change m_confirm,
        // m_answer or m_videoFolders after SetUp and have it count.
        environment.confirmBeforeDeleting = [this] { return m_confirm; };
        environment.confirm = [this](const QString& title, const QString& message, const QString& button,
                                     std::function<void(bool)> answer) {
            // Each question adds three entries, so the size of the list divided by three is the
            // number of times the user was asked.
            m_questions << title << message << button;
            answer(m_answer);
        };
        environment.videoFolders = [this] { return m_videoFolders; };
        environment.reveal = [this](const QList<QUrl>& urls) { m_revealed += urls; };
        environment.download = [this](const std::shared_ptr<QVItem>&, QVAction::ErrorCompletion done) {
            ++m_downloads;
            done(std::nullopt);
        };
        // Well under the 10 s that the helpers wait, so a look-up that runs out of time still gets
        // its answer in before the helper gives up.
        environment.lookUpDeadline = 2s;
        QVAction::setEnvironment(environment);
    }
    // The callbacks capture this fixture, so they must be gone before it is destroyed.
    void TearDown() override { QVAction::setEnvironment({}); }

    // Gives the menu as a list of types, in order, with 0 for a separator. That matches
    // A::Separator in the expected lists only as long as that enumerator is 0. A completion
    // without a list counts as an empty menu.
    QList<qint64> actionTypes(const std::shared_ptr<QVItem>& item) {
        QList<qint64> types;
        bool done = false;
        QVAction::actionsWithItem(item, [&](const std::shared_ptr<QVItem>& forItem, const auto& actions) {
            EXPECT_EQ(forItem, item);
            for (const auto& action : actions.value_or(QVAction::ActionList{}))
                types.append(action->isSeparator() ? 0 : action->actionType());
            done = true;
        });
        EXPECT_TRUE(qvtest::waitUntil([&] { return done; }, 10s));
        return types;
    }
    // Returns the error the action ended with, or nothing when it succeeded, so
    // EXPECT_FALSE(run(...)) in the tests means that the action went well.
    std::optional<platform::Error> run(const std::shared_ptr<QVItem>& item, qint64 type) {
        std::optional<platform::Error> result;
        int calls = 0;
        QVAction::actionWithItem(item, type)->runWithCompletion([&](const std::optional<platform::Error>& error) {
            result = error;
            ++calls;
        });
        EXPECT_EQ(calls, 0); // never before the call returns
        EXPECT_TRUE(qvtest::waitUntil([&] { return calls == 1; }, 10s));
        return result;
    }
    // Makes the file as well as the item. Without an imdbID the item has no catalogue key, and its
    // menu then has no entries for marking.
    std::shared_ptr<qvtest::TestVideoItem> fileItem(const QString& path, const QString& imdbID = {}) {
        touch(path);
        auto item = std::make_shared<qvtest::TestVideoItem>(u"Film"_s, QList<QUrl>{QUrl::fromLocalFile(path)});
        item->setImdbID(imdbID);
        return item;
    }

    static inline int s_runs = 0;
    QString m_root;
    std::shared_ptr<QVDatabase> m_database;
    bool m_confirm = false;
    bool m_answer = true;
    QStringList m_questions;
    QStringList m_videoFolders;
    QList<QUrl> m_revealed;
    int m_downloads = 0;
};

} // namespace

TEST_F(QVActionTest, ListsWhatMakesSense) {
    using A = QVAction;
    auto fresh = fileItem(m_root + u"/new/film.mkv"_s, u"tt0000001"_s);
    auto watched = fileItem(m_root + u"/watched/film.mkv"_s, u"tt0000002"_s);
    m_database->markItemAsPlayed(watched); // which also clears its position
    m_database->drain();
    m_database->drain();
    // Saved only once the mark has been drained, since marking would clear it again. Having both
    // is what makes this item offer MarkAsNew and MarkAsPlayed together.
    m_database->savePositionWithItem(watched, 600, 3600);
    m_database->drain();
    auto unknown = fileItem(m_root + u"/unknown/film.mkv"_s);
    // Neither file is created. Two content URLs are enough to drop the file entries from the menu
    // and leave only the mark.
    auto twoFiles = std::make_shared<qvtest::TestVideoItem>(
        u"two"_s, QList<QUrl>{QUrl::fromLocalFile(m_root + u"/a.mkv"_s), QUrl::fromLocalFile(m_root + u"/b.mkv"_s)});
    twoFiles->setImdbID(u"tt0000003"_s);
    auto remote = std::make_shared<qvtest::TestVideoItem>(u"web"_s, QList<QUrl>{QUrl(u"http://127.0.0.1:9/film.mp4"_s)});
    // A separator is expected only between two groups that both have entries: the item without a
    // key starts straight at ShowInFolder, and the one with two files ends after MarkAsPlayed.
    const struct {
        const char* name;
        std::shared_ptr<QVItem> item;
        QList<qint64> types;
    } rows[] = {
        {"new local file", fresh, {A::MarkAsPlayed, A::Separator, A::ShowInFolder, A::MoveToTrash}},
        {"watched with a position", watched, {A::MarkAsNew, A::MarkAsPlayed, A::Separator, A::ShowInFolder, A::MoveToTrash}},
        {"no catalogue key", unknown, {A::ShowInFolder, A::MoveToTrash}},
        {"two content URLs", twoFiles, {A::MarkAsPlayed}},
        {"remote URL", remote, {A::Download}},
        {"no item behind", std::make_shared<qvtest::TestSeriesItem>(u"tt9"_s), {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(actionTypes(row.item), row.types) << row.name;
}

TEST_F(QVActionTest, TitlesAndSeparators) {
    // An action's own title and titleForType need not agree: for ShowInFolder one says "Folder"
    // and the other "Finder", and both are pinned here.
    EXPECT_EQ(QVAction::actionWithItem(nullptr, QVAction::ShowInFolder)->title(), u"Show in Folder"_s);
    EXPECT_EQ(QVAction::titleForType(QVAction::ShowInFolder), u"Show in Finder"_s);
    EXPECT_EQ(QVAction::actionWithItem(nullptr, QVAction::MoveToTrash)->title(), u"Move to Trash"_s);
    EXPECT_TRUE(QVAction::separatorAction()->isSeparator());
    // An action of type 42 counts as a separator only while it has no title; setting one, as
    // below, turns it into an ordinary entry.
    EXPECT_TRUE(QVAction::actionWithItem(nullptr, 42)->isSeparator());
    auto named = QVAction::actionWithItem(nullptr, 42);
    named->setTitle(u"Custom"_s);
    EXPECT_FALSE(named->isSeparator());
}

// A folder of nothing but the item and junk goes whole, unless it is a folder the user
// keeps things in; a folder with anything else, or more than five other entries, loses
// only the item's files.
TEST_F(QVActionTest, DeletionTakesTheFolderOnlyWhenItIsTheItemsOwn) {
    // These three folders are whatever the process's environment says, so that decides where some
    // of the rows below create and delete their files.
    const QString home = QDir::homePath();
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString listed = m_root + u"/Library"_s;
    m_videoFolders = {listed};
    const QStringList junk = {u".DS_Store"_s, u"info.nfo"_s, u"Sample.mkv"_s};
    // The six entries of the third row are all junk by name, one of them in capitals, so only
    // their number (6 > 5) keeps that folder. The last four rows hold the same junk as the first,
    // so only the place makes the difference.
    const struct {
        const char* name;
        QString folder;
        QStringList others;
        bool folderGoes;
    } rows[] = {
        {"item and junk", m_root + u"/Film (2001)"_s, junk, true},
        {"an unrelated file", m_root + u"/Film (2002)"_s, junk + QStringList{u"notes.txt"_s}, false},
        {"six more entries", m_root + u"/Film (2003)"_s,
         {u".DS_Store"_s, u"a.nfo"_s, u"b.nfo"_s, u"c.nfo"_s, u"sample.avi"_s, u"d.NFO"_s}, false},
        {"home folder", home, junk, false},
        {"videos folder", videos, junk, false},
        {"downloads folder", downloads, junk, false},
        {"listed video folder", listed, junk, false},
    };
    for (const auto& row : rows) {
        QDir().mkpath(row.folder);
        // Only the file name has its spaces replaced, because the call binds to the literal before
        // the + does: "item and junk" gives film-item_and_junk.mkv inside "Film (2001)", whose
        // space stays.
        const QString video = row.folder + u"/film-%1.mkv"_s.arg(row.name).replace(u' ', u'_');
        // Works on a copy, since QString::replace changes the string it is called on.
        const QString subtitle = QString(video).replace(u".mkv"_s, u".srt"_s);
        auto item = fileItem(video);
        touch(subtitle);
        item->setSubtitles({QUrl::fromLocalFile(subtitle)});
        for (const QString& other : row.others)
            touch(row.folder + u'/' + other);
        // Listed after everything is in place, so whatever the home or downloads folder held
        // beforehand is part of the expected result too.
        const QStringList before = entries(row.folder);
        EXPECT_FALSE(run(item, QVAction::Delete)) << row.name;
        EXPECT_FALSE(QFile::exists(video)) << row.name;
        EXPECT_FALSE(QFile::exists(subtitle)) << row.name;
        EXPECT_EQ(QDir(row.folder).exists(), !row.folderGoes) << row.name;
        if (!row.folderGoes) {
            QStringList left = before;
            left.removeAll(QFileInfo(video).fileName());
            left.removeAll(QFileInfo(subtitle).fileName());
            EXPECT_EQ(entries(row.folder), left) << row.name;
        }
        // Keeps the junk from staying behind in folders that outlive the row. Where the folder
        // went whole, remove merely returns false.
        for (const QString& other : row.others)
            QFile::remove(row.folder + u'/' + other);
    }
}

// Removal never follows a link: a linked folder is never taken whole, and a link
// among the item's files goes as a link.
TEST_F(QVActionTest, DeletionNeverFollowsLinks) {
    const QString target = m_root + u"/elsewhere"_s;
    touch(target + u"/precious.mkv"_s);
    touch(target + u"/.DS_Store"_s);
    const QString link = m_root + u"/linked"_s;
    ASSERT_TRUE(QFile::link(target, link));
    // The target holds nothing but the film and junk, so a real folder with this content would go
    // whole. Reached through the link, only the file's own URL may come back.
    auto throughLink = std::make_shared<qvtest::TestVideoItem>(
        u"l"_s, QList<QUrl>{QUrl::fromLocalFile(link + u"/precious.mkv"_s)});
    const auto urls = QVActionFiles::urlsForDeleting(throughLink->contentURLs().value(), QVActionFiles::keptFolders({}));
    EXPECT_EQ(urls, throughLink->contentURLs().value());

    const QString folder = m_root + u"/Show"_s;
    touch(folder + u"/show.mkv"_s);
    ASSERT_TRUE(QFile::link(target, folder + u"/extras"_s));
    // An empty result means that everything was removed. The folder goes together with its link
    // "extras", while the files the link points to stay.
    EXPECT_TRUE(QVActionFiles::removePath(QFile::encodeName(folder)).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFile::exists(target + u"/precious.mkv"_s));
}

TEST_F(QVActionTest, DeleteAsksFirstWhenTheSettingSaysSo) {
    m_confirm = true;
    m_answer = false;
    auto item = fileItem(m_root + u"/ask/film.mkv"_s);
    // A refusal is not an error: the action ends without one and the file stays.
    EXPECT_FALSE(run(item, QVAction::Delete));
    EXPECT_TRUE(QFile::exists(m_root + u"/ask/film.mkv"_s));
    // Exactly one question, made of title, message and button.
    ASSERT_EQ(m_questions.size(), 3);
    EXPECT_EQ(m_questions.at(0), u"Are you sure you want to delete \"Film\"?"_s);
    EXPECT_EQ(m_questions.at(1), u"This item will be immediately deleted. You can't undo this action."_s);
    EXPECT_EQ(m_questions.at(2), u"Delete"_s);
    m_answer = true;
    EXPECT_FALSE(run(item, QVAction::Delete));
    EXPECT_FALSE(QFile::exists(m_root + u"/ask/film.mkv"_s));
}

// A deletion whose file look-up does not answer in time deletes nothing and says so.
TEST_F(QVActionTest, DeletionLookUpTimingOutDeletesNothing) {
    auto environment = QVAction::environment();
    // Changes a copy and installs it again, so the fixture's other callbacks stay in force for
    // this test.
    environment.lookUpDeadline = 200ms;
    QVAction::setEnvironment(environment);
    touch(m_root + u"/silent/keep.mkv"_s);
    const auto error = run(std::make_shared<qvtest::SilentItem>(), QVAction::Delete);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->localizedDescription().isEmpty());
    EXPECT_TRUE(QFile::exists(m_root + u"/silent/keep.mkv"_s));
    // The list still comes, without what did not answer.
    EXPECT_EQ(actionTypes(std::make_shared<qvtest::SilentItem>()), QList<qint64>{});
}

TEST_F(QVActionTest, MarksReachTheDatabase) {
    auto item = fileItem(m_root + u"/marks/film.mkv"_s, u"tt0000042"_s);
    EXPECT_FALSE(run(item, QVAction::MarkAsPlayed));
    bool played = false, answered = false;
    // The answer comes later, so a flag of its own tells "not answered yet" from "not played".
    m_database->itemIsPlayed(item, [&](const auto&, bool value) {
        played = value;
        answered = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return answered; }));
    EXPECT_TRUE(played);
    EXPECT_FALSE(run(item, QVAction::ShowInFolder));
    EXPECT_EQ(m_revealed, item->contentURLs().value());
    EXPECT_FALSE(run(item, QVAction::Download));
    EXPECT_EQ(m_downloads, 1);
}

// A trashed file lands in the freedesktop trash with its origin, as trash-cli lists it.
TEST_F(QVActionTest, TrashedFileShowsInTrashList) {
    // The space in the folder's name has to come through the trash's percent-encoded record and
    // back for the listing to match.
    const QString path = m_root + u"/trash me/film.mkv"_s;
    auto item = fileItem(path);
    // An unrelated file, so the folder is not the item's own and the film itself has to appear in
    // the list.
    touch(m_root + u"/trash me/other.txt"_s);
    ASSERT_TRUE(QVAction::canTrashFileAtURL(QUrl::fromLocalFile(path)));
    EXPECT_FALSE(run(item, QVAction::MoveToTrash));
    EXPECT_FALSE(QFile::exists(path));
    QProcess list;
    list.start(u"trash-list"_s, {});
    ASSERT_TRUE(list.waitForFinished(20000)) << "trash-cli is needed";
    const QString listed = QString::fromUtf8(list.readAllStandardOutput());
    EXPECT_TRUE(listed.contains(QDir::cleanPath(path))) << listed.toStdString();
}

// A file whose name is not UTF-8 (an old disk's Latin-1 "Caf\xE9"): its menu offers "Move
// to Trash", which moves those very bytes into the trash where trash-cli lists them with
// where they came from; Delete removes such a file, and a folder so named that holds
// nothing but the item and junk goes whole.
TEST_F(QVActionTest, NamesThatAreNotUtf8AreTrashedAndDeletedByTheirBytes) {
    const QByteArray root = QFile::encodeName(m_root);
    // A hex escape takes in every hex digit that follows it. These names work because the next
    // character is never one ('.', 'r', 't', 'j' or a space); a name with a to f or a digit there
    // needs the literal split.
    const QByteArray film = root + "/latin/Caf\xE9.Society.2016.mkv";
    touchBytes(film);
    touchBytes(root + "/latin/notes.txt"); // the folder is not the item's own
    auto item = std::make_shared<qvtest::TestVideoItem>(u"Café"_s, QList<QUrl>{platform::FileURL::withPath(film)});
    // The menu as the cell builds it, and the entry it shows.
    const QList<qint64> offered = actionTypes(item);
    // Stops the test here if the list differs, since the next line runs its last entry and relies
    // on that being MoveToTrash.
    ASSERT_EQ(offered, (QList<qint64>{QVAction::ShowInFolder, QVAction::MoveToTrash}));
    EXPECT_FALSE(run(item, offered.last()));
    EXPECT_FALSE(existsBytes(film));
    // XDG_DATA_HOME has to be set for the test process; with an empty value this path would become
    // "/Trash".
    const QByteArray trash = QFile::encodeName(qEnvironmentVariable("XDG_DATA_HOME")) + "/Trash";
    EXPECT_TRUE(existsBytes(trash + "/files/Caf\xE9.Society.2016.mkv"));
    EXPECT_TRUE(existsBytes(trash + "/info/Caf\xE9.Society.2016.mkv.trashinfo"));
    QProcess list;
    list.start(u"trash-list"_s, {});
    ASSERT_TRUE(list.waitForFinished(20000)) << "trash-cli is needed";
    const QByteArray listed = list.readAllStandardOutput();
    // trash-cli shows the name as its text decodes (U+FFFD for the byte); the information
    // file keeps the byte itself.
    const QByteArray origin = platform::FileURL::absolutePath(film); // ".." folded
    EXPECT_TRUE(QString::fromUtf8(listed).contains(platform::FileURL::displayText(origin))) << listed.constData();
    QFile info;
    // Opened by its bytes for the same reason as in touchBytes. AutoCloseHandle then hands the
    // descriptor to the QFile, which closes it.
    const int fd = ::open(trash + "/info/Caf\xE9.Society.2016.mkv.trashinfo", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(info.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    // The slash is exempt from encoding, so separators stay readable while the byte \xE9 becomes
    // %E9. The newline in front ties the match to the start of a line.
    EXPECT_TRUE(info.readAll().contains("\nPath=" + origin.toPercentEncoding("/") + '\n'));

    // Delete, where no trash would take it.
    const QByteArray kept = root + "/latin/d\xE9j\xE0 vu.mkv";
    touchBytes(kept);
    auto deleted = std::make_shared<qvtest::TestVideoItem>(u"d"_s, QList<QUrl>{platform::FileURL::withPath(kept)});
    EXPECT_FALSE(run(deleted, QVAction::Delete));
    EXPECT_FALSE(existsBytes(kept));
    EXPECT_TRUE(existsBytes(root + "/latin/notes.txt"));
    // Here the episode has only junk beside it, so the folder itself must go, unlike "latin"
    // above, which notes.txt keeps.
    const QByteArray own = root + "/S\xE9rie (2001)";
    touchBytes(own + "/05 \xE9t\xE9.mkv");
    touchBytes(own + "/.DS_Store");
    auto episode = std::make_shared<qvtest::TestVideoItem>(u"e"_s, QList<QUrl>{platform::FileURL::withPath(own + "/05 \xE9t\xE9.mkv")});
    EXPECT_FALSE(run(episode, QVAction::Delete));
    EXPECT_FALSE(existsBytes(own));
}

// A share whose server went quiet after the item's files were found (it still answers names,
// attributes and listings, not a change) holds Delete and Move to Trash, never the program:
// the main thread keeps running its events, and the failure is told once the share goes.
TEST_F(QVActionTest, ARemovalOnAShareThatWentQuietLeavesTheProgramAnswering) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    touch(m_root + u"/served/film.mkv"_s);
    for (const qint64 type : {qint64(QVAction::Delete), qint64(QVAction::MoveToTrash)}) {
        SCOPED_TRACE(QVAction::titleForType(type).toStdString());
        // The type is part of the mount's folder name, so the two rounds do not share a mount
        // point.
        qvtest::StallingMount share(m_root + u"/share-%1"_s.arg(type), m_root + u"/served"_s,
                                    qvtest::StallingMount::Answering::AllButChanges);
        if (!share.isMounted())
            GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
        // Should the removal hold this thread, the share goes after a while, and the test says so.
        qvtest::ReleaseAfter watchdog(share, 20s);
        auto item = std::make_shared<qvtest::TestVideoItem>(
            u"Film"_s, QList<QUrl>{QUrl::fromLocalFile(share.folder() + u"/film.mkv"_s)});
        // The helper run is no use here, as it waits for the completion at once, and this test has
        // to look around while the removal is still held.
        std::optional<platform::Error> result;
        int calls = 0;
        QVAction::actionWithItem(item, type)->runWithCompletion([&](const std::optional<platform::Error>& error) {
            result = error;
            ++calls;
        });
        // Only once a request is stalled does the next check mean anything; before that, the main
        // thread would be free in any case.
        const bool held = qvtest::waitUntil([&] { return share.stalledLookups() > 0; }, 15s);
        bool ran = false;
        // A timer of 0 ms fires only if this thread's event loop turns. The check on released()
        // rules out that it turned merely because the watchdog had let the share go.
        QTimer::singleShot(0, [&ran] { ran = true; });
        const bool answering = qvtest::waitUntil([&] { return ran; }, 5s) && !share.released();
        watchdog.stop();
        // The share is let go before the first ASSERT, which could otherwise leave the test with
        // the removal still held. The findings were stored beforehand for that reason.
        share.release();
        ASSERT_TRUE(held) << "the removal never reached the share";
        EXPECT_TRUE(answering) << "the main thread waited on the share";
        EXPECT_EQ(calls, 0) << "a removal the share never answered was told as ended";
        ASSERT_TRUE(qvtest::waitUntil([&] { return calls == 1; }, 10s)) << "no answer once the share went";
        EXPECT_TRUE(result) << "a removal that failed was told as done";
    }
}

// On a mount whose trash cannot be used, Trash is never offered; Delete is.
TEST(QVActionMountTest, MountWithoutUsableTrashOffersDelete) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    const QString mountPoint = QDir(qvtest::testRoot()).filePath(u"readonly"_s);
    QDir().mkpath(mountPoint);
    // Mounted writable first so that the film can be put there; the remount below then makes it
    // read-only.
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=1m"), 0);
    touch(mountPoint + u"/film.mkv"_s);
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mountPoint).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_FALSE(QVAction::canTrashFileAtURL(QUrl::fromLocalFile(mountPoint + u"/film.mkv"_s)));
    // The mount's own root is never taken whole either.
    EXPECT_TRUE(QVActionFiles::isKeptFolder(QFile::encodeName(mountPoint), {}));
    // This test has no fixture, so it installs an environment with just a database and has to
    // empty it again at the end.
    QVAction::Environment environment;
    QVDatabase::Options databaseOptions;
    databaseOptions.path = QDir(qvtest::testRoot()).filePath(u"m.db"_s);
    environment.database = std::make_shared<QVDatabase>(databaseOptions);
    QVAction::setEnvironment(environment);
    auto item = std::make_shared<qvtest::TestVideoItem>(u"f"_s, QList<QUrl>{QUrl::fromLocalFile(mountPoint + u"/film.mkv"_s)});
    QList<qint64> types;
    bool done = false;
    QVAction::actionsWithItem(item, [&](const auto&, const auto& actions) {
        for (const auto& action : actions.value_or(QVAction::ActionList{}))
            types.append(action->actionType());
        done = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done; }, 10s));
    // Delete takes the place that MoveToTrash has in the other menus.
    EXPECT_EQ(types, (QList<qint64>{QVAction::ShowInFolder, QVAction::Delete}));
    QVAction::setEnvironment({});
    ::umount(QFile::encodeName(mountPoint).constData());
}

