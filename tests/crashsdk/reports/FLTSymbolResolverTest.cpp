/*
 * Checks that addresses from a crash are turned into the right symbol, offset and library, and
 * into nothing when the binary on disk is not the one that crashed. Plugin builds are copied into
 * the test's folder and loaded, so the dynamic loader supplies real addresses to compare with.
 * Each test writes a binary images file with path, build id and base, has a resolver load it, and
 * then asks for frames. The build id decides whether a file may be used, so it has to be read from
 * the file before the images are written.
 */
#include "crashsdk/keel/KELElfIdentity.h"
#include "crashsdk/reports/FLTSymbolResolver.h"
#include "crashsdk/reports/FLTSymbolicationOperation.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <dlfcn.h>

namespace {

// Lowercase hex of the ELF build id, the form used in the images file and in debug file paths.
// Empty when the file cannot be opened or no identity is found in it.
QString buildId(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto identity = KELElfReadIdentity(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    return identity ? QString::fromLatin1(identity->buildId.toHex()) : QString();
}

// False as well when objcopy cannot be started, since execute() then returns a negative value.
bool objcopy(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("objcopy"), arguments) == 0;
}

// One line of the images file. An unload needs only its base, so path and uuid may stay empty.
struct Load {
    QString path;
    QString uuid;
    uint64_t base;
    bool unload = false;
};

// A binary images file of "load" and "unload" lines, as the capture writes it.
QString writeImages(const QString& directory, const QList<Load>& lines) {
    const QString path = directory + QStringLiteral("/binary_images.clsrecord");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const Load& line : lines) {
        // The three strings fill %1 to %3 in one call and the base then fills %4. The size is
        // always 1 MiB, so an address has to lie less than that above its base to fall within the
        // image.
        file.write(QStringLiteral(R"({"%1":{"path":"%2","uuid":"%3","base":%4,"size":1048576}})" "\n")
                       .arg(line.unload ? QStringLiteral("unload") : QStringLiteral("load"), line.path, line.uuid)
                       .arg(line.base)
                       .toUtf8());
    }
    return path;
}

// One of the plugin builds, copied into the test's folder and loaded.
struct Plugin {
    QString path;
    QString uuid;
    void* handle = nullptr;
    uint64_t base = 0; // where it is loaded

    // Checks here are EXPECTs because a constructor cannot return early as ASSERT would. A test
    // that needs the library has to check `handle` itself.
    Plugin(const QString& built, const QString& copy) : path(copy) {
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(built, copy));
        uuid = buildId(copy);
        // RTLD_LOCAL keeps the symbols of two loaded plugins apart; RTLD_NOW brings out an
        // unresolved symbol here instead of at the first call.
        handle = ::dlopen(copy.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << ::dlerror();
        // Any address inside the library will do: dladdr reports the base of the object that holds
        // it.
        Dl_info info{};
        ::dladdr(symbol("plugin_hidden_address"), &info);
        base = uint64_t(uintptr_t(info.dli_fbase));
    }
    ~Plugin() {
        if (handle)
            ::dlclose(handle);
    }
    void* symbol(const char* name) const { return ::dlsym(handle, name); }
    uint64_t address(const char* name, uint64_t offset = 0) const {
        return uint64_t(uintptr_t(symbol(name))) + offset;
    }
    // The hidden function is not in the dynamic symbol table, so dlsym cannot find it. An exported
    // function is called instead, which returns the address.
    uint64_t hiddenHelper() const {
        return uint64_t(uintptr_t(reinterpret_cast<void* (*)()>(symbol("plugin_hidden_address"))()));
    }
};

class FLTSymbolResolverTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Takes the path that names a frame in place. When that fails the frame is returned as it was
    // left, and `ok` tells the two outcomes apart.
    FLTStackFrame resolve(FLTSymbolResolver& resolver, uint64_t address, bool* ok = nullptr) {
        FLTStackFrame frame = FLTStackFrame::stackFrameWithAddress(address);
        const bool resolved = resolver.updateStackFrame(frame);
        if (ok)
            *ok = resolved;
        return frame;
    }
};

} // namespace

// Exported symbols are named as the dynamic loader names them; the file's own symbol
// table (or its debug file's) names the rest.
TEST_F(FLTSymbolResolverTest, NamesFromSymtabDebugFileOrDynsym) {
    const Plugin plugin(qvtest::path(QV_PLUGIN_1), file("libplugin.so"));
    ASSERT_NE(plugin.handle, nullptr);
    const QString stripped = file("libplugin-stripped.so");
    const QString debugRoot = file("debug");
    // The usual build-id layout: the first two hex digits are a folder and the rest the file name,
    // so `ab12cd` becomes `.build-id/ab/12cd.debug`.
    const QString debugFile = debugRoot + QStringLiteral("/.build-id/%1/%2.debug").arg(plugin.uuid.left(2), plugin.uuid.mid(2));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(debugFile).path()));
    ASSERT_TRUE(objcopy({QStringLiteral("--strip-all"), plugin.path, stripped}));
    ASSERT_TRUE(objcopy({QStringLiteral("--only-keep-debug"), plugin.path, debugFile}));
    // Stripping keeps the build id. That lets addresses of the loaded, unstripped copy stand for
    // the stripped one, and lets the debug file be found for it.
    ASSERT_EQ(buildId(stripped), plugin.uuid);

    // Some bytes into the function, as a return address would be. What dladdr says about this
    // address is the expected answer.
    const uint64_t exported = plugin.address("plugin_entry_1", 5);
    Dl_info info{};
    ASSERT_TRUE(::dladdr(reinterpret_cast<void*>(exported), &info));
    const uint64_t hidden = plugin.hiddenHelper() + 3;

    // `namesHidden` is false only where neither a full symbol table nor a debug file is at hand.
    // Exported names must come out in all three cases.
    struct Case {
        const char* name;
        QString path;
        QString debugRoot;
        bool namesHidden;
    };
    const Case cases[] = {
        {"symtab", plugin.path, file("none"), true},
        {"dynsym only", stripped, file("none"), false},
        {"debug file", stripped, debugRoot, true},
    };
    for (const Case& c : cases) {
        FLTSymbolResolver resolver;
        resolver.setDebugFileRoot(c.debugRoot);
        ASSERT_TRUE(resolver.loadBinaryImagesFromFile(writeImages(dir.path(), {{c.path, plugin.uuid, plugin.base}})));
        const FLTStackFrame frame = resolve(resolver, exported);
        EXPECT_EQ(frame.symbol, QString::fromUtf8(info.dli_sname)) << c.name;
        EXPECT_EQ(frame.offset, exported - uint64_t(uintptr_t(info.dli_saddr))) << c.name;
        EXPECT_EQ(frame.library, QFileInfo(c.path).fileName()) << c.name;
        const FLTStackFrame inner = resolve(resolver, hidden);
        // Compares two truths: the hidden name has to appear when it is expected and must not
        // appear when only dynamic symbols are left.
        EXPECT_EQ(inner.symbol == QStringLiteral("hidden_helper"), c.namesHidden) << c.name << " " << inner.symbol.toStdString();
        if (c.namesHidden) {
            EXPECT_EQ(inner.offset, 3u) << c.name;
        }
    }
}

TEST_F(FLTSymbolResolverTest, AReturnAddressAtASymbolStartBelongsToTheSymbolBefore) {
    const Plugin plugin(qvtest::path(QV_PLUGIN_1), file("libplugin.so"));
    FLTSymbolResolver resolver;
    ASSERT_TRUE(resolver.loadBinaryImagesFromFile(writeImages(dir.path(), {{plugin.path, plugin.uuid, plugin.base}})));
    // A call that is the last instruction of a function returns to the first byte of whatever
    // follows. Looked up as it stands, the address would name plugin_after, which was never
    // called.
    const FLTStackFrame frame = resolve(resolver, plugin.address("plugin_after"));
    EXPECT_EQ(frame.symbol, QStringLiteral("plugin_before"));
    // The lookup goes to the symbol before, but the offset is still counted to the address itself:
    // plugin_after starts 14 bytes after plugin_before.
    EXPECT_EQ(frame.offset, 14u);
    EXPECT_EQ(resolve(resolver, plugin.address("plugin_before", 4)).symbol, QStringLiteral("plugin_before"));
}

namespace {

// Holds the address the signal handler returns to, which is the start of the signal trampoline. It
// is written in the handler and read after raise() has returned, by when the handler has run.
void* handlerReturnAddress = nullptr;
void noteHandlerReturnAddress(int) {
    handlerReturnAddress = __builtin_return_address(0);
}

} // namespace

// A fault at a function's first byte is named after that function, in the crashed frame
// and right under a signal frame; the same address as a return address still belongs to
// the call before it. The trampoline is named as gdb names it, with or without libc's
// debug file.
TEST_F(FLTSymbolResolverTest, ProgramCountersAreNamedAtTheirOwnAddress) {
    const Plugin plugin(qvtest::path(QV_PLUGIN_1), file("libplugin.so"));
    struct sigaction action {};
    struct sigaction previous {};
    // The previous action is put back right after the one signal, so other tests see SIGUSR2 as
    // before.
    action.sa_handler = noteHandlerReturnAddress;
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    ::raise(SIGUSR2);
    ::sigaction(SIGUSR2, &previous, nullptr);
    Dl_info libc{};
    ASSERT_TRUE(::dladdr(handlerReturnAddress, &libc));
    // Symlinks are resolved, so that the images file names the real libc file and its build id is
    // read from there.
    const QString libcPath = QFileInfo(QString::fromUtf8(libc.dli_fname)).canonicalFilePath();
    const uint64_t trampoline = uint64_t(uintptr_t(handlerReturnAddress));
    const uint64_t first = plugin.address("plugin_after");
    const uint64_t caller = plugin.address("plugin_entry_1", 5);

    // The first root may hold debug files for libc, the second does not exist. Both must give the
    // same names.
    for (const QString& debugRoot : {QStringLiteral("/usr/lib/debug"), file("none")}) {
        auto resolver = std::make_shared<FLTSymbolResolver>();
        resolver->setDebugFileRoot(debugRoot);
        ASSERT_TRUE(resolver->loadBinaryImagesFromFile(
            writeImages(dir.path(), {{plugin.path, plugin.uuid, plugin.base},
                                     {libcPath, buildId(libcPath), uint64_t(uintptr_t(libc.dli_fbase))}})));
        FLTSymbolicationOperation operation;
        operation.setSymbolResolver(resolver);
        // The same address, `first`, appears twice in a row to show that place decides its
        // meaning. At the top of thread 0 and right under the trampoline in thread 1 it is where
        // execution stood; one frame further down it is a return address.
        operation.setThreadArray({{FLTStackFrame::stackFrameWithAddress(first), FLTStackFrame::stackFrameWithAddress(first)},
                                  {FLTStackFrame::stackFrameWithAddress(caller), FLTStackFrame::stackFrameWithAddress(trampoline),
                                   FLTStackFrame::stackFrameWithAddress(first), FLTStackFrame::stackFrameWithAddress(first)}});
        operation.main();
        const FLTThreadArray& threads = operation.threadArray();
        // Joins symbol and offset as `plugin_after+0`, so one comparison covers both.
        const auto named = [&](int thread, int index) {
            const FLTStackFrame& frame = threads[thread][index];
            return frame.symbol + u'+' + QString::number(frame.offset);
        };
        const std::string root = debugRoot.toStdString();
        EXPECT_EQ(named(0, 0), QStringLiteral("plugin_after+0")) << root;
        EXPECT_EQ(named(0, 1), QStringLiteral("plugin_before+14")) << root;
        EXPECT_EQ(named(1, 0), QStringLiteral("plugin_entry_1+5")) << root;
        EXPECT_EQ(named(1, 1), QStringLiteral("__restore_rt+0")) << root;
        EXPECT_TRUE(threads[1][1].signalTrampoline) << root;
        EXPECT_EQ(named(1, 2), QStringLiteral("plugin_after+0")) << root;
        EXPECT_EQ(named(1, 3), QStringLiteral("plugin_before+14")) << root;
    }
}

// Only the build that crashed may name its frames.
TEST_F(FLTSymbolResolverTest, ARebuiltOrRemovedLibraryLeavesFramesBare) {
    const Plugin plugin(qvtest::path(QV_PLUGIN_1), file("libplugin.so"));
    const QString uuid1 = plugin.uuid;
    const QString rebuilt = file("librebuilt.so");
    ASSERT_TRUE(QFile::copy(qvtest::path(QV_PLUGIN_2), rebuilt));
    // Guards the premise: with equal build ids the rebuilt library would rightly be accepted.
    ASSERT_NE(buildId(rebuilt), uuid1);
    const uint64_t address = plugin.address("plugin_entry_1", 5);
    // The images file names the first build in both rounds. In one the file at that path has
    // another build id, in the other no file was ever there.
    for (const QString& path : {rebuilt, file("removed.so")}) {
        FLTSymbolResolver resolver;
        ASSERT_TRUE(resolver.loadBinaryImagesFromFile(writeImages(dir.path(), {{path, uuid1, plugin.base}})));
        bool ok = true;
        const FLTStackFrame frame = resolve(resolver, address, &ok);
        // The failed lookup must leave the frame without symbol and library, since a name from
        // another build would point to the wrong code.
        EXPECT_FALSE(ok) << path.toStdString();
        EXPECT_TRUE(frame.symbol.isEmpty());
        EXPECT_TRUE(frame.library.isEmpty());
        EXPECT_FALSE(resolver.frameForAddress(address).has_value());
    }
    // A file cut short is no ELF file of that build either.
    const QString truncated = file("libtruncated.so");
    ASSERT_TRUE(QFile::copy(plugin.path, truncated));
    // 200 bytes still hold the start of the ELF header but not the tables it points to, so the
    // file begins like the right one and must still be refused.
    QFile(truncated).resize(200);
    FLTSymbolResolver resolver;
    ASSERT_TRUE(resolver.loadBinaryImagesFromFile(writeImages(dir.path(), {{truncated, uuid1, plugin.base}})));
    EXPECT_FALSE(resolver.frameForAddress(address).has_value());
}

// A range that a later image took over is named from that image.
TEST_F(FLTSymbolResolverTest, AReplacedPluginIsNamedFromTheReplacement) {
    const Plugin first(qvtest::path(QV_PLUGIN_1), file("libfirst.so"));
    const Plugin second(qvtest::path(QV_PLUGIN_2), file("libsecond.so"));
    // A base at which neither library is really loaded: names must follow from the images file
    // alone, not from where the test process has the plugins.
    const uint64_t base = 0x7e0000000000;
    // The symbol's distance from its real base, moved to the made-up one. An entry 0x1100 into the
    // library plus 2 becomes 0x7e0000001102.
    const uint64_t address = base + (second.address("plugin_entry_2", 2) - second.base);
    // The first history unloads the old image before the new load. The second has no unload line,
    // so the new load itself has to displace the image at that base.
    const QList<QList<Load>> histories = {
        {{first.path, first.uuid, base}, {QString(), QString(), base, true}, {second.path, second.uuid, base}},
        {{first.path, first.uuid, base}, {second.path, second.uuid, base}},
    };
    for (const QList<Load>& history : histories) {
        FLTSymbolResolver resolver;
        ASSERT_TRUE(resolver.loadBinaryImagesFromFile(writeImages(dir.path(), history)));
        // Exactly one image may remain, or the address would fall into both.
        ASSERT_EQ(resolver.binaryImages().size(), 1);
        const std::optional<FLTStackFrame> frame = resolver.frameForAddress(address);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->symbol, QStringLiteral("plugin_entry_2"));
        EXPECT_EQ(frame->library, QStringLiteral("libsecond.so"));
    }
    // An image only unloaded names nothing.
    FLTSymbolResolver resolver;
    // Loading still succeeds when nothing is left in place at the end; that differs from a null
    // path or a missing file, which return false below.
    ASSERT_TRUE(resolver.loadBinaryImagesFromFile(
        writeImages(dir.path(), {{first.path, first.uuid, base}, {QString(), QString(), base, true}})));
    EXPECT_TRUE(resolver.binaryImages().isEmpty());
    EXPECT_FALSE(resolver.loadBinaryImagesFromFile(QString()));
    EXPECT_FALSE(resolver.loadBinaryImagesFromFile(file("missing.clsrecord")));
}
