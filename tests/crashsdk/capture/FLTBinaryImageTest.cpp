#include "CaptureTestSupport.h"

#include "crashsdk/capture/FLTBinaryImage.h"
#include "crashsdk/capture/FLTFileReader.h"
#include "crashsdk/capture/FLTQueues.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <memory>

#include <dlfcn.h>

namespace {

uint64_t address(const void* pointer) {
    return uint64_t(uintptr_t(pointer));
}

int localFunction() {
    return 7;
}

} // namespace

TEST(FLTBinaryImage, AddressesMapToTheirImageAndGapsToNothing) {
    capturetest::reportDirectory();
    FLTBinaryImageRuntimeNode node;
    ASSERT_TRUE(FLTBinaryImageSafeFindImageForAddress(address(reinterpret_cast<const void*>(&localFunction)), &node));
    EXPECT_LE(node.baseAddress.load(), address(reinterpret_cast<const void*>(&localFunction)));
    EXPECT_TRUE(FLTBinaryImageNodeHasUnwindInfo(&node));
    EXPECT_NE(node.ehFrame, 0u);
    auto heap = std::make_unique<int>(1);
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(address(heap.get()), &node));
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(0, &node));
}

TEST(FLTBinaryImage, LoadAndUnloadAreTrackedAndRecorded) {
    capturetest::reportDirectory();
    void* handle = ::dlopen(qvtest::nativePath(QV_CAPTURE_PROBE_LIBRARY).c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    const uint64_t probe = address(::dlsym(handle, "qvcrash_probe"));
    FLTBinaryImagesQueue().sync([] { FLTBinaryImageRefresh(); });
    FLTBinaryImageRuntimeNode node;
    ASSERT_TRUE(FLTBinaryImageSafeFindImageForAddress(probe, &node));
    const uint64_t base = node.baseAddress.load();
    ::dlclose(handle);
    FLTBinaryImagesQueue().sync([] { FLTBinaryImageRefresh(); });
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(probe, &node));
    const QVariantList lines =
        FLTFileReadSections(capturetest::reportDirectory() + QStringLiteral("/binary_images.clsrecord"), false).value();
    bool loaded = false, unloaded = false;
    for (const QVariant& line : lines) {
        const QVariantMap map = line.toMap();
        loaded = loaded || (map.contains(QStringLiteral("load")) && map["load"].toMap()["base"].toULongLong() == base &&
                            map["load"].toMap()["path"].toString().endsWith(QStringLiteral("libqvcrash_probe.so")));
        unloaded = unloaded || (map.contains(QStringLiteral("unload")) && map["unload"].toMap()["base"].toULongLong() == base);
    }
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(unloaded);
}

TEST(FLTBinaryImage, The513thImageIsNotTrackedAndSaysSo) {
    capturetest::reportDirectory();
    // A table of its own, so that the process's images stay as they are.
    FLTContextWritable* real = FLTContextGlobal.writable;
    auto spare = std::make_unique<FLTContextWritable>();
    FLTContextGlobal.writable = spare.get();
    FLTBinaryImageDetails details;
    details.size = 16;
    for (int i = 0; i < FLTBinaryImageCount; ++i) {
        details.baseAddress = 0x100000 + uint64_t(i) * 0x1000;
        ASSERT_TRUE(FLTBinaryImageStoreNode(true, &details));
    }
    details.baseAddress = 0x900000;
    EXPECT_FALSE(FLTBinaryImageStoreNode(true, &details));
    // An unloaded node keeps its base and is not reused.
    details.baseAddress = 0x100000;
    EXPECT_TRUE(FLTBinaryImageStoreNode(false, &details));
    FLTBinaryImageRuntimeNode node;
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
    EXPECT_FALSE(FLTBinaryImageFindImageForUUID("00", &details));
}
