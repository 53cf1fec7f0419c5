/*
 * Checks the table of loaded images, and the record file kept beside it, against what the dynamic
 * loader really does. Every test first starts the shared context through
 * capturetest::reportDirectory(). The tests that load libraries then run FLTBinaryImageRefresh on
 * the binary-images queue, look addresses up in the table and read the load and unload lines back
 * from the record. The context belongs to the whole process, so the tests that need a table or a
 * record file of their own swap a pointer in FLTContextGlobal and put the real one back.
 */
#include "CaptureTestSupport.h"

#include "crashsdk/capture/FLTBinaryImage.h"
#include "crashsdk/capture/FLTFileReader.h"
#include "crashsdk/capture/FLTQueues.h"
#include "crashsdk/reports/FLTSymbolResolver.h"
#include "tests/support/TestPaths.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <set>

#include <dlfcn.h>
#include <sys/resource.h>

namespace {

uint64_t address(const void* pointer) {
    return uint64_t(uintptr_t(pointer));
}

// Not called here: its address stands for a place inside the test executable.
int localFunction() {
    return 7;
}

// A full disk for the life of the object: no file of the process grows past `bytes`
// (a write past it fails with EFBIG, SIGXFSZ ignored).
class FullDisk {
public:
    // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
    // process could not raise it again in the destructor.
    explicit FullDisk(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // The default action of SIGXFSZ ends the process, so it is ignored before the limit drops.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The reverse order of the constructor: the limit goes back first, so no write can meet the
    // small limit with the old handler in place.
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the limit and the handler a second time, possibly while another object
    // still relies on them.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

} // namespace

TEST(FLTBinaryImage, AddressesMapToTheirImageAndGapsToNothing) {
    capturetest::reportDirectory();
    FLTBinaryImageRuntimeNode node;
    ASSERT_TRUE(FLTBinaryImageSafeFindImageForAddress(address(reinterpret_cast<const void*>(&localFunction)), &node));
    EXPECT_LE(node.baseAddress.load(), address(reinterpret_cast<const void*>(&localFunction)));
    EXPECT_TRUE(FLTBinaryImageNodeHasUnwindInfo(&node));
    EXPECT_NE(node.ehFrame, 0u);
    // Heap memory belongs to no image, so the lookup must fail instead of settling for the nearest
    // image below it.
    auto heap = std::make_unique<int>(1);
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(address(heap.get()), &node));
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(0, &node));
}

// Follows one library through dlopen and dlclose, with a refresh after each. The table must find
// its address and then lose it, and the record must hold a line for both events.
TEST(FLTBinaryImage, LoadAndUnloadAreTrackedAndRecorded) {
    capturetest::reportDirectory();
    void* handle = ::dlopen(qvtest::nativePath(QV_CAPTURE_PROBE_LIBRARY).c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    const uint64_t probe = address(::dlsym(handle, "qvcrash_probe"));
    // The refresh runs on the queue that owns this work, and sync returns only once it is done, so
    // the lookup below sees its result.
    FLTBinaryImagesQueue().sync([] { FLTBinaryImageRefresh(); });
    FLTBinaryImageRuntimeNode node;
    ASSERT_TRUE(FLTBinaryImageSafeFindImageForAddress(probe, &node));
    // Kept before dlclose, because the record lines are matched by base afterwards.
    const uint64_t base = node.baseAddress.load();
    ::dlclose(handle);
    FLTBinaryImagesQueue().sync([] { FLTBinaryImageRefresh(); });
    // The probe address is used only as a number here; the code behind it is gone.
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(probe, &node));
    const QVariantList lines =
        FLTFileReadSections(capturetest::reportDirectory() + QStringLiteral("/binary_images.clsrecord"), false).value();
    bool loaded = false, unloaded = false;
    for (const QVariant& line : lines) {
        const QVariantMap map = line.toMap();
        // A base can serve several libraries over time, so the load line is also matched by its
        // path. For the unload line the base has to do.
        loaded = loaded || (map.contains(QStringLiteral("load")) && map["load"].toMap()["base"].toULongLong() == base &&
                            map["load"].toMap()["path"].toString().endsWith(QStringLiteral("libqvcrash_probe.so")));
        unloaded = unloaded || (map.contains(QStringLiteral("unload")) && map["unload"].toMap()["base"].toULongLong() == base);
    }
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(unloaded);
}

// One library closed and another opened at the same base between two refreshes: the
// record holds the first one's unload before the second one's load, the table serves the
// second one's unwind tables, and its frames are named from it.
TEST(FLTBinaryImage, ALibraryReplacedAtTheSameBaseIsRecordedAsSuch) {
    const QString records = capturetest::reportDirectory() + QStringLiteral("/binary_images.clsrecord");
    // Brings the table up to date first, so that changes left by earlier tests are not recorded in
    // the middle of this one.
    FLTBinaryImagesQueue().sync([] { FLTBinaryImageRefresh(); });
    void* first = ::dlopen(qvtest::nativePath(QV_PLUGIN_1).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr);
    Dl_info info{};
    ASSERT_TRUE(::dladdr(::dlsym(first, "plugin_entry_1"), &info));
    const uint64_t base = address(info.dli_fbase);
    FLTBinaryImagesQueue().sync([] { FLTBinaryImageRefresh(); });
    ::dlclose(first);
    // There is deliberately no refresh between the dlclose above and this dlopen: the next refresh
    // finds another library at a base it already knows.
    void* second = ::dlopen(qvtest::nativePath(QV_PLUGIN_2).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr);
    const uint64_t entry = address(::dlsym(second, "plugin_entry_2"));
    ASSERT_TRUE(::dladdr(reinterpret_cast<void*>(entry), &info));
    // The case depends on the loader reusing the freed range, which it does not promise, so
    // another base skips the test and does not fail it.
    if (address(info.dli_fbase) != base) {
        ::dlclose(second);
        GTEST_SKIP() << "the loader put the second library elsewhere";
    }
    FLTBinaryImagesQueue().sync([] { FLTBinaryImageRefresh(); });

    QStringList history; // this base's lines, in order
    const QVariantList lines = FLTFileReadSections(records, false).value_or(QVariantList());
    for (const QVariant& line : lines) {
        const QVariantMap map = line.toMap();
        // An unload line yields an empty file name, which is why the expected entry is "unload "
        // with a trailing space.
        for (const QString& kind : {QStringLiteral("load"), QStringLiteral("unload")}) {
            if (map.contains(kind) && map[kind].toMap()["base"].toULongLong() == base)
                history.append(kind + u' ' + QFileInfo(map[kind].toMap()["path"].toString()).fileName());
        }
    }
    // Earlier tests may have left lines for the same base, so there may be more than three, and
    // only the last three are compared.
    ASSERT_GE(history.size(), 3) << history.join(u", ").toStdString();
    EXPECT_EQ(history.mid(history.size() - 3),
              (QStringList{QStringLiteral("load libqvtest_plugin_1.so"), QStringLiteral("unload "),
                           QStringLiteral("load libqvtest_plugin_2.so")}))
        << history.join(u", ").toStdString();

    FLTBinaryImageRuntimeNode node;
    ASSERT_TRUE(FLTBinaryImageSafeFindImageForAddress(entry, &node));
    const ElfW(Phdr)* headers = nullptr;
    int count = 0;
    // The callback of dl_iterate_phdr is a plain function pointer, so its lambda cannot capture;
    // the wanted address and the places for the result travel through the data pointer.
    struct Found {
        uint64_t bias;
        const ElfW(Phdr)** headers;
        int* count;
    } found{address(info.dli_fbase), &headers, &count};
    dl_iterate_phdr(
        [](dl_phdr_info* image, size_t, void* data) {
            auto* wanted = static_cast<Found*>(data);
            // dlpi_addr is the load bias and dli_fbase the mapped start. They agree for a shared
            // library linked at address 0.
            if (image->dlpi_addr == wanted->bias) {
                *wanted->headers = image->dlpi_phdr;
                *wanted->count = image->dlpi_phnum;
            }
            return 0;
        },
        &found);
    FLTBinaryImageDetails details;
    // Describes the second library afresh from its own program headers. Equal unwindInfo shows
    // that the table does not still hold the first library's.
    ASSERT_TRUE(FLTBinaryImageDescribe(address(info.dli_fbase), headers, count, &details));
    EXPECT_EQ(node.unwindInfo, details.unwindInfo);

    FLTSymbolResolver resolver;
    ASSERT_TRUE(resolver.loadBinaryImagesFromFile(records));
    // An address slightly past the entry, since a frame points into a function and rarely at its
    // first byte.
    const std::optional<FLTStackFrame> frame = resolver.frameForAddress(entry + 2);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->symbol, QStringLiteral("plugin_entry_2"));
    EXPECT_EQ(frame->library, QStringLiteral("libqvtest_plugin_2.so"));
    ::dlclose(second);
}

TEST(FLTBinaryImage, The513thImageIsNotTrackedAndSaysSo) {
    capturetest::reportDirectory();
    // A table of its own, so that the process's images stay as they are.
    FLTContextWritable* real = FLTContextGlobal.writable;
    auto spare = std::make_unique<FLTContextWritable>();
    auto spareTable = std::make_unique<FLTBinaryImageRuntimeNode[]>(FLTBinaryImageCount);
    spare->binaryImages.store(spareTable.get());
    FLTContextGlobal.writable = spare.get();
    FLTBinaryImageDetails details;
    details.size = 16;
    for (int i = 0; i < FLTBinaryImageCount; ++i) {
        // Node i gets the base 0x100000 + i * 0x1000, so i = 2 gives 0x102000. With a size of 16
        // the images cannot overlap.
        details.baseAddress = 0x100000 + uint64_t(i) * 0x1000;
        ASSERT_TRUE(FLTBinaryImageStoreNode(true, &details));
    }
    details.baseAddress = 0x900000;
    EXPECT_FALSE(FLTBinaryImageStoreNode(true, &details));
    // An unloaded node keeps its base and is not reused.
    details.baseAddress = 0x100000;
    EXPECT_TRUE(FLTBinaryImageStoreNode(false, &details));
    FLTBinaryImageRuntimeNode node;
    // 0x100008 lies inside the 16 bytes of the image just unloaded.
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(0x100008, &node));
    details.baseAddress = 0x900000;
    EXPECT_FALSE(FLTBinaryImageStoreNode(true, &details));
    FLTContextGlobal.writable = real;
    EXPECT_TRUE(capturetest::sdkLog().contains("Unable to track a loaded node 0x900000"));
}

TEST(FLTBinaryImage, FindsALoadedImageByItsBuildId) {
    capturetest::reportDirectory();
    FLTBinaryImageRuntimeNode node;
    ASSERT_TRUE(FLTBinaryImageSafeFindImageForAddress(address(reinterpret_cast<const void*>(&localFunction)), &node));
    FLTBinaryImageDetails details;
    Dl_info info{};
    ASSERT_TRUE(::dladdr(reinterpret_cast<const void*>(&localFunction), &info));
    // The executable's build-id is the one the table's first lines carry.
    const QVariantList lines =
        FLTFileReadSections(capturetest::reportDirectory() + QStringLiteral("/binary_images.clsrecord"), false).value();
    const QString uuid = lines.first().toMap()["load"].toMap()["uuid"].toString();
    ASSERT_FALSE(uuid.isEmpty());
    ASSERT_TRUE(FLTBinaryImageFindImageForUUID(uuid.toLatin1().constData(), &details));
    EXPECT_EQ(details.baseAddress, node.baseAddress.load());
    // An ID that no image carries must give false and not a partial match.
    EXPECT_FALSE(FLTBinaryImageFindImageForUUID("00", &details));
}

// A disk full while the start writes its list of images (nothing written, or a line torn
// after 300 bytes): once there is room, the next refresh writes every image's line, whole,
// though no image came or went; the SDK log says it. Lost, every frame of a later crash
// would go unnamed.
TEST(FLTBinaryImage, ImageLinesADiskFullAtStartRefusedAreWrittenOnceThereIsRoom) {
    const QString directory = capturetest::reportDirectory();
    for (const rlim_t room : {rlim_t(0), rlim_t(300)}) {
        SCOPED_TRACE(room);
        const QString path = directory + QStringLiteral("/full-disk-images-%1.clsrecord").arg(room);
        const QByteArray nativePath = QFile::encodeName(path);
        // The start's images written to a file of the test's own.
        FLTContextReadonly* const real = FLTContextGlobal.readonly;
        // Works on a copy, so only the path differs from the real context. The copy borrows the
        // bytes of nativePath, which therefore has to outlive the swap.
        FLTContextReadonly spare = *real;
        spare.binaryImagePath = nativePath.constData();
        // Swapped on the queue, so no task of that queue runs while the pointer changes.
        FLTBinaryImagesQueue().sync([&] { FLTContextGlobal.readonly = &spare; });
        {
            // The inner block limits the full disk to the start's own writing; the refresh below
            // already has room.
            const FullDisk full(room);
            FLTBinaryImageInit();
        }
        EXPECT_LE(capturetest::readAll(path).size(), qsizetype(room));
        FLTBinaryImagesQueue().sync([] { FLTBinaryImageRefresh(); });
        FLTBinaryImagesQueue().sync([&] { FLTContextGlobal.readonly = real; });

        const QByteArray bytes = capturetest::readAll(path);
        const QVariantList lines = FLTFileReadSections(path, false).value_or(QVariantList());
        // A torn line that stayed in the file would make the count of parsed lines differ from the
        // count of newlines.
        EXPECT_EQ(lines.size(), bytes.count('\n')) << "a torn line";
        std::set<uint64_t> recorded;
        for (const QVariant& line : lines)
            recorded.insert(line.toMap().value(QStringLiteral("load")).toMap().value(QStringLiteral("base")).toULongLong());
        const FLTBinaryImageRuntimeNode* nodes = FLTContextGlobal.writable->binaryImages.load();
        int tracked = 0;
        for (int i = 0; i < FLTBinaryImageCount; ++i) {
            // An unloaded node keeps its base, so a nonzero base alone does not mean a loaded
            // image; the size is checked too.
            if (nodes[i].baseAddress.load() == 0 || nodes[i].size == 0)
                continue;
            ++tracked;
            EXPECT_TRUE(recorded.count(nodes[i].baseAddress.load())) << std::hex << nodes[i].baseAddress.load();
        }
        // Guards against a table with hardly any images, for which the loop above would pass
        // without checking much.
        EXPECT_GT(tracked, 3);
        EXPECT_TRUE(capturetest::sdkLog().contains("image lines again after a failed write"));
    }
}
