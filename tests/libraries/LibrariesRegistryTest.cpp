/*
 * Drives the libraries registry against a fake discovery service and a delegate that keeps what it
 * hears. FakeUPnP reports devices to its observers and queues a source when one is requested,
 * handing it over at once or when a test calls completePending. The registry makes libraries from
 * these sources, and the delegate's lists show what was added, removed and selected. The selection
 * is also saved under one key of the standard user defaults, which outlives a single test, so
 * SetUp clears that key before it creates a registry.
 */
#include "libraries/QVFilesLibrary.h"
#include "libraries/QVLibrariesRegistry.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/libraries/FakeFiles.h"
#include "tests/libraries/LibrariesTestSupport.h"

#include <gtest/gtest.h>

using namespace qvtest;
using namespace std::chrono_literals;

namespace {

// FakeUPnP casts device handles back to this type without a check, so a test must give it nothing
// else.
struct FakeDevice {
    QString name;
    bool mediaServer = true;
};

class FakeUPnP : public QVLibrariesUPnP {
public:
    QList<Device> devices() const override { return found; }
    void addObserver(const std::weak_ptr<Observer>& observer) override { observers.append(observer); }
    // Can stay empty because observers are held weakly: find and remove skip those that no longer
    // exist.
    void removeObserver(const Observer*) override {}
    void startDiscoveringDevices() override { ++discoveries; }
    bool isMediaServer(const Device& device) const override {
        return static_cast<FakeDevice*>(device.get())->mediaServer;
    }
    // The request is queued first in either mode, and answersAtOnce merely empties the queue right
    // away. The source is tied to its device before the completion runs, so deviceOfSource already
    // works inside it.
    void filesSourceWithDevice(const Device& device,
                               std::function<void(std::shared_ptr<QVFilesSourceProtocol>)> completion) override {
        pending.append([this, device, completion] {
            auto source = std::make_shared<FakeSource>();
            source->title = static_cast<FakeDevice*>(device.get())->name;
            source->type = 3;
            source->remote = true;
            sources.insert(source.get(), device);
            completion(source);
        });
        if (answersAtOnce)
            completePending();
    }
    // A source that was not made here gives a null device.
    Device deviceOfSource(const QVFilesSourceProtocol& source) const override { return sources.value(&source); }
    void setLogLevel(int level) override { logLevel = level; }

    // The queue is swapped for an empty one before it runs, so a completion that asks for another
    // source does not change the list being walked.
    void completePending() {
        for (auto& run : std::exchange(pending, {}))
            run();
    }
    // The device joins the list before observers hear of it, so one that reads devices() in its
    // callback sees it.
    void find(const Device& device) {
        found.append(device);
        for (const auto& observer : observers)
            if (auto o = observer.lock())
                o->didFindDevice(device);
    }
    // Observers are told even if the device was not in the list, which lets a test report the same
    // departure twice.
    void remove(const Device& device) {
        found.removeOne(device);
        for (const auto& observer : observers)
            if (auto o = observer.lock())
                o->didRemoveDevice(device);
    }

    QList<Device> found;
    QList<std::weak_ptr<Observer>> observers;
    QList<std::function<void()>> pending;
    QHash<const QVFilesSourceProtocol*, Device> sources;
    bool answersAtOnce = true;
    int discoveries = 0;
    int logLevel = 0;
};

// Keeps the arguments of the callbacks in order. A null entry in the selected list means that no
// library is selected any more.
class Delegate : public QVLibrariesRegistryDelegate {
public:
    void librariesRegistryDidAddLibrary(QVLibrariesRegistry&, const QVLibraryPtr& l) override { added.append(l); }
    void librariesRegistryDidRemoveLibrary(QVLibrariesRegistry&, const QVLibraryPtr& l) override { removed.append(l); }
    void librariesRegistryDidSelectLibrary(QVLibrariesRegistry&, const QVLibraryPtr& l) override {
        selected.append(l);
    }
    void librariesRegistryDidUpdateLibraries(QVLibrariesRegistry&, const QList<QVLibraryPtr>& l) override {
        updates.append(l);
    }
    QList<QVLibraryPtr> added, removed, selected;
    QList<QList<QVLibraryPtr>> updates;
};

const QString Key = QString::fromLatin1(QVLibrariesRegistry::SelectedLibraryKey);

QVariant savedRecord() { return platform::UserDefaults::standard().objectForKey(Key); }

class LibrariesRegistryTest : public ::testing::Test {
protected:
    // Also called by hand for each row of the table test, so it has to replace everything a row
    // can change: the saved record, the discovery service, the delegate and the registry. The 5 ms
    // interval keeps the retries for a missing server short.
    void SetUp() override {
        platform::UserDefaults::standard().removeObject(Key);
        upnp = std::make_shared<FakeUPnP>();
        delegate = std::make_shared<Delegate>();
        registry = QVLibrariesRegistry::create({upnp, {}, {}});
        registry->setDelegate(delegate);
        registry->setRetryInterval(5ms);
    }
    std::shared_ptr<QVFilesLibrary> filesLibrary(const QString& title) {
        auto source = std::make_shared<FakeSource>();
        source->title = title;
        return QVFilesLibrary::create(source, std::make_shared<QVPlainFilesParserForTests>());
    }
    using QVPlainFilesParserForTests = FakeParser;
    // Reopens and waits until the delegate hears a selection.
    QVLibraryPtr reopen() {
        const int before = delegate->selected.size();
        registry->reopenLibraries();
        EXPECT_TRUE(waitUntil([&] { return delegate->selected.size() > before; }));
        return delegate->selected.isEmpty() ? nullptr : delegate->selected.last();
    }

    std::shared_ptr<FakeUPnP> upnp = std::make_shared<FakeUPnP>();
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<QVLibrariesRegistry> registry;
};

TEST_F(LibrariesRegistryTest, StartsDiscoveryAndAddsServersAlreadyFound) {
    upnp = std::make_shared<FakeUPnP>();
    // Both devices are known before the registry exists, so no observer call announces them; the
    // registry has to read the list itself. The second is no media server and gets no library.
    upnp->found = {std::make_shared<FakeDevice>(FakeDevice{QStringLiteral("NAS"), true}),
                   std::make_shared<FakeDevice>(FakeDevice{QStringLiteral("TV"), false})};
    registry = QVLibrariesRegistry::create({upnp, {}, {}});
    EXPECT_EQ(upnp->discoveries, 1);
    EXPECT_EQ(upnp->logLevel, qEnvironmentVariableIsEmpty("QV_UPNP_DEBUG") ? 40 : 10);
    ASSERT_EQ(registry->libraries().size(), 1);
    EXPECT_EQ(registry->libraries()[0]->libraryTitle(), QStringLiteral("NAS"));
    EXPECT_EQ(registry->libraries()[0]->isRemote(), true);
}

TEST_F(LibrariesRegistryTest, ReopensTheSavedSelection) {
    struct Row {
        const char* name;
        QVariantMap record;
        bool serverArrives;   // a "Media" server is found after a few retries
        bool filesLibrary;    // a files library "Local" is open
        const char* expected; // title of the library selected
    };
    // The class is the same in all records, which lets one row check that a title also matches a
    // library of another class.
    const auto record = [](const char* title, bool remote, const char* id = "") {
        return QVariantMap{{QStringLiteral("class"), QStringLiteral("QVFilesLibrary")},
                           {QStringLiteral("title"), QString::fromUtf8(title)},
                           {QStringLiteral("id"), QString::fromUtf8(id)},
                           {QStringLiteral("remote"), remote}};
    };
    // A remote record is waited for, and if its server never comes a files library is preferred to
    // "Mac". A record that is not remote falls back to "Mac" at once, even with "Local" open.
    const Row rows[] = {
        {"server found in time", record("Media", true), true, true, "Media"},
        {"server never found, a files library", record("Media", true), false, true, "Local"},
        {"server never found, none", record("Media", true), false, false, "Mac"},
        {"not remote: no retry", record("Media", false), true, true, "Mac"},
        {"id not loaded, no title", record("", false, "tv-1"), false, true, "Mac"},
        {"id loaded", record("", false, "fake-id"), false, true, "Fake TV"},
        {"title of another class", record("Fake TV", false), false, true, "Fake TV"},
        {"no record", {}, false, true, "Mac"},
    };
    for (const Row& row : rows) {
        SetUp();
        auto mac = std::make_shared<FakeLibrary>(QStringLiteral("Mac"), 1);
        auto tv = std::make_shared<FakeLibrary>(QStringLiteral("Fake TV"), 4, QStringLiteral("QVTVLibrary"));
        tv->id = QStringLiteral("fake-id");
        // Added before "Mac", so a fallback to "Mac" cannot come from simply taking the first
        // library.
        registry->addLibrary(tv);
        registry->addLibrary(mac);
        if (row.filesLibrary)
            registry->addLibrary(filesLibrary(QStringLiteral("Local")));
        if (!row.record.isEmpty())
            platform::UserDefaults::standard().setObject(Key, row.record);
        // Counted just before reopening, so a selection made while the libraries were being added
        // does not end the wait.
        const int before = delegate->selected.size();
        registry->reopenLibraries();
        if (row.serverArrives) {
            // About four retry intervals pass before the server appears. In the row that is not
            // remote the choice has been made by then, and the late "Media" does not change it.
            spinEventLoop(20ms);
            upnp->find(std::make_shared<FakeDevice>(FakeDevice{QStringLiteral("Media"), true}));
        }
        ASSERT_TRUE(waitUntil([&] { return delegate->selected.size() > before; })) << row.name;
        ASSERT_TRUE(delegate->selected.last()) << row.name;
        EXPECT_EQ(delegate->selected.last()->libraryTitle(), QString::fromUtf8(row.expected)) << row.name;
        // A fallback is saved as well: when "Media" never comes, the record afterwards names
        // "Local" or "Mac".
        EXPECT_EQ(savedRecord().toMap().value(QStringLiteral("title")), QString::fromUtf8(row.expected)) << row.name;
    }
}

TEST_F(LibrariesRegistryTest, RemovingTheSelectedLibraryReselectsAndSaves) {
    auto servers = std::make_shared<FakeLibrary>(QStringLiteral("Servers"), 2);
    auto mac = std::make_shared<FakeLibrary>(QStringLiteral("Mac"), 1);
    mac->remote = false;
    registry->addLibrary(servers);
    registry->addLibrary(mac);
    // Adding the same library again changes nothing: two libraries and two added callbacks, not
    // three.
    registry->addLibrary(mac);
    EXPECT_EQ(registry->libraries().size(), 2);
    EXPECT_EQ(delegate->added.size(), 2);
    registry->openedLibrary(mac);
    EXPECT_EQ(savedRecord().toMap(), (QVariantMap{{QStringLiteral("class"), QStringLiteral("FakeLibrary")},
                                                  {QStringLiteral("title"), QStringLiteral("Mac")},
                                                  {QStringLiteral("id"), QString()},
                                                  {QStringLiteral("remote"), false}}));
    // The selected library goes, so the remaining one is selected and its record replaces the old
    // one.
    registry->removeLibrary(mac);
    EXPECT_EQ(delegate->selected.last(), servers);
    EXPECT_EQ(savedRecord().toMap().value(QStringLiteral("title")), QStringLiteral("Servers"));
    EXPECT_EQ(delegate->updates.last(), QList<QVLibraryPtr>{servers});
    registry->removeLibrary(servers);
    // With no library left the delegate hears a null selection and the record is removed, not left
    // pointing at a library that is gone.
    EXPECT_EQ(delegate->selected.last(), nullptr);
    EXPECT_FALSE(savedRecord().isValid());
}

TEST_F(LibrariesRegistryTest, AClassRegisteredTwiceGivesOneLibrary) {
    int made = 0;
    auto factory = [&made]() -> QVLibraryPtr {
        ++made;
        return std::make_shared<FakeLibrary>(QStringLiteral("Streams"), 6, QStringLiteral("QVStreamLibrary"));
    };
    registry->registerLibraryClass(QStringLiteral("QVStreamLibrary"), factory);
    registry->registerLibraryClass(QStringLiteral("QVStreamLibrary"), factory);
    // The second registration must not even call the factory, as the count would show a library
    // made and then thrown away.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(registry->libraries().size(), 1);
    EXPECT_TRUE(QVLibrariesRegistry::isKnownLibraryClass(QStringLiteral("QVStreamLibrary")));
}

TEST_F(LibrariesRegistryTest, ServersLeaveWithTheirOwnLibraryOnly) {
    // Two devices alike in name, so the title cannot tell which library belongs to which; the
    // registry has to go by the device itself.
    auto first = std::make_shared<FakeDevice>(FakeDevice{QStringLiteral("Media"), true});
    auto second = std::make_shared<FakeDevice>(FakeDevice{QStringLiteral("Media"), true});
    upnp->find(first);
    upnp->find(second);
    ASSERT_EQ(registry->libraries().size(), 2);
    const QVLibraryPtr secondLibrary = registry->libraries()[1];
    upnp->remove(first);
    EXPECT_EQ(registry->libraries(), QList<QVLibraryPtr>{secondLibrary});
    // The first server leaves a second time. Its namesake must stay, though it is now the only
    // library with that title.
    upnp->remove(first);
    EXPECT_EQ(registry->libraries().size(), 1);
}

TEST_F(LibrariesRegistryTest, AServerGoneBeforeItsSourceIsReadyGetsNoLibrary) {
    // Holds the source back, so the device can leave between the request for its source and the
    // answer.
    upnp->answersAtOnce = false;
    auto device = std::make_shared<FakeDevice>(FakeDevice{QStringLiteral("Brief"), true});
    upnp->find(device);
    upnp->remove(device);
    // The source arrives for a device that has already left, and must be discarded without any
    // added callback.
    upnp->completePending();
    EXPECT_TRUE(registry->libraries().isEmpty());
    EXPECT_TRUE(delegate->added.isEmpty());
    // The earlier departure must not be held against the device: the same object found again gets
    // its library.
    upnp->find(device); // back again: a library this time
    upnp->completePending();
    EXPECT_EQ(registry->libraries().size(), 1);
}

} // namespace
