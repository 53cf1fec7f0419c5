/*
 * Follows a report from the record files a crash leaves to the multipart package that is uploaded.
 * The processing tests name frames and mangled exception types in a report folder; the packaging
 * tests turn such a folder into one package under the store's prepared path and read it back with
 * the fake service's own parser. Reports come either from a temporary Store with handwritten
 * contents or from a real crash of qvcrash. Where a test needs a kill, a file size limit on
 * packaging or a memory peak, it forks, so the damage stays in the child while the parent checks
 * what reached the disk.
 */
#include "crashsdk/reports/FLTPackageReportOperation.h"
#include "crashsdk/reports/FLTProcessReportOperation.h"

#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/crashsdk/reports/ReportsTestSupport.h"
#include "tests/support/FakeCrashService.h"
#include "tests/support/TestHelpers.h"

#include "crashsdk/capture/FLTFileReader.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using qvtest::FakeCrashService;
using reportstest::Store;
using reportstest::readFile;
using reportstest::writeFile;

namespace {

// A package read back as the service splits it.
FakeCrashService::ReportUpload readPackage(const QString& path) {
    // The boundary is taken from the package's own file name, up to its last dot: for
    // `X.multipartmime` the header names X. A package that was renamed, or written with another
    // boundary inside, would not split into parts here.
    qvtest::ScriptedHttpServer::Request request;
    request.body = readFile(path);
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + QFileInfo(path).completeBaseName().toUtf8()},
                       {"Content-Length", QByteArray::number(request.body.size())}};
    return FakeCrashService::parseReportUpload(request);
}

// `apiKey` is raw JSON, which is why the default carries its own quotes: passing `null` or `12`
// puts a key into the metadata that is not a string.
std::shared_ptr<FLTInternalReport> openReport(Store& store, const QString& id,
                                              const QList<std::pair<QString, QByteArray>>& contents,
                                              const QByteArray& apiKey = "\"0123456789abcdef\"") {
    return FLTInternalReport::reportWithPath(store.addReport(id, contents, apiKey));
}

// A real crash record of qvcrash `kind` in `dir`; false when qvcrash did not crash.
bool crashInto(const QString& dir, const char* kind) {
    // Running the crash in a process of its own keeps the test alive. A helper that exits by
    // itself, even with an error code, counts as NormalExit and gives false, as does one still
    // running after 20 seconds.
    QProcess crash;
    crash.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    crash.start(qvtest::path(QV_QVCRASH), {u"--dir"_s, dir, u"--threads"_s, u"0"_s, QString::fromLatin1(kind)});
    return crash.waitForFinished(20000) && crash.exitStatus() == QProcess::CrashExit;
}

// A writer that ran away after the record's own lines: 100 MB of lines that parse.
void appendRunawayLines(const QString& path) {
    QFile file(path);
    // A failed ASSERT returns from this helper only; the calling test records the failure but goes
    // on with its next line.
    ASSERT_TRUE(file.open(QIODevice::Append));
    QByteArray lines;
    // One line is 95 bytes, so the block stops at 11038 lines, 1048610 bytes, just over 1 MiB and
    // never in the middle of a line. Written 100 times it takes the record well past 64 MiB while
    // the test itself holds only one block.
    while (lines.size() < 1024 * 1024)
        lines += "{\"runaway\":\"" + QByteArray(80, 'x') + "\"}\n";
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(file.write(lines), lines.size());
}

// Picks one number out of lines such as `VmRSS:    1234 kB`. `field` has to include the colon,
// because the rest of the line goes straight to stoll, which skips the blanks and stops at the
// unit. Gives -1 when no line starts with `field`.
qint64 statusKB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::strlen(field)));
    return -1;
}

// How far `work`, run in a child process, raised that process's peak resident memory
// (VmHWM) above what it held when it began, in MiB; nothing when the child failed.
std::optional<qint64> peakGrowthInChildMiB(const std::function<bool()>& work) {
    // The child reports through this pipe as decimal text, since its memory, and with it any
    // variable it sets, is its own copy. Files that `work` changes are shared, so the caller can
    // look at them afterwards.
    int pipe[2];
    if (::pipe(pipe) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The temporary stream is flushed and closed at the end of this statement, so the peak is
        // reset before the starting size is read on the next line. The other way round, an earlier
        // and higher peak of the test process could be counted against `work`.
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
        const qint64 before = statusKB("VmRSS:");
        const bool done = work();
        // Whole MiB, rounded down: a growth of 70000 kB is reported as 68.
        const qint64 grown = (statusKB("VmHWM:") - before) / 1024;
        // Work that returned false is sent as -1, which the parent turns into no value, so a
        // failure cannot pass for a small growth.
        const std::string text = std::to_string(done ? grown : -1);
        // The _exit that follows ends the child on the spot. Returning instead would let it carry
        // on with the parent's remaining tests, and a plain exit would run the exit handlers and
        // flush the stdio buffers it inherited.
        [[maybe_unused]] const ssize_t written = ::write(pipe[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    // Zero-filled and read one byte short, so the text is always terminated for atoll. The parent
    // has closed its own write end by now; otherwise the read below would wait forever on a child
    // that died without writing, instead of returning 0.
    char buffer[32] = {};
    const ssize_t got = child > 0 ? ::read(pipe[0], buffer, sizeof buffer - 1) : -1;
    ::close(pipe[0]);
    int status = 0;
    // Reaps the child so that it does not stay behind as a zombie; success is judged by the text
    // alone.
    if (child > 0)
        ::waitpid(child, &status, 0);
    const qint64 grown = got > 0 ? std::atoll(buffer) : -1;
    if (grown < 0)
        return std::nullopt;
    return grown;
}

// Runs the operation on the calling thread, so the path can be read as soon as start() returns. No
// value means that no package was made.
std::optional<QString> package(Store& store, const std::shared_ptr<FLTInternalReport>& report) {
    FLTPackageReportOperation operation(report, store.files);
    operation.start();
    return operation.finalPath();
}

// The fixed seed gives the same bytes on every run, and random bytes hardly shrink under gzip, so
// the size asked for is about the size written. `size` has to be a multiple of 4, because the
// buffer is filled in whole 32-bit words.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

TEST(FLTPackageReportOperation, PackagesValuePartsThenOneGzipPartPerFileInOrder) {
    Store store;
    // The empty record sits between two filled ones, to show that it is left out without
    // disturbing the parts around it.
    const auto report = openReport(store, u"run"_s, {{u"signal.clsrecord"_s, "{\"signal\":{}}\n"},
                                                     {u"empty.clsrecord"_s, ""},
                                                     {u"log_a.clsrecord"_s, "{\"log\":1}\n"}});
    const std::optional<QString> path = package(store, report);
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).dir().path(), store.files->preparedPath());
    EXPECT_TRUE(path->endsWith(u".multipartmime"_s));
    const auto upload = readPackage(*path);
    EXPECT_TRUE(upload.complete);
    // Must be an ASSERT: the lines below index the first two fields.
    ASSERT_GE(upload.fields.size(), 2);
    EXPECT_EQ(upload.fields[0].name, "api_key");
    EXPECT_EQ(upload.fields[0].value, "0123456789abcdef");
    EXPECT_EQ(upload.fields[1].name, "report_id");
    EXPECT_EQ(upload.fields[1].value, "run");
    // The folder is listed after packaging, when it also holds the .gz files made from the
    // records, so these are dropped along with the empty file. The unsorted listing is the order
    // the parts must follow, and it brings in the metadata file that came with the report.
    QByteArrayList expected;
    for (const QString& file : QDir(report->path()).entryList(QDir::Files, QDir::Unsorted)) {
        if (!file.endsWith(u".gz"_s) && file != u"empty.clsrecord"_s)
            expected.append(file.toUtf8());
    }
    EXPECT_EQ(upload.fieldNames().mid(2), expected);
    // After the two value parts, the part keeps the plain file name while its fileName gets the
    // .gz ending. The content is compared with the uncompressed file on disk, so the round trip
    // through gzip is covered too.
    for (const auto& field : upload.fields.mid(2)) {
        EXPECT_EQ(field.fileName, field.name + ".gz");
        EXPECT_EQ(field.contentType, "application/x-gzip");
        EXPECT_EQ(upload.file(field.name), readFile(report->pathForContentFile(QString::fromUtf8(field.name))));
    }
    // The compressed copy stays in the report folder after packaging, which is why a second run
    // has to recognise it.
    EXPECT_TRUE(QFileInfo::exists(report->pathForContentFile(u"signal.clsrecord.gz"_s)));
}

TEST(FLTPackageReportOperation, ValuePartsNeedAKeyAndEmptyReportsGiveOnlyThem) {
    Store store;
    // Both are valid JSON but not strings, so the api_key part is left out while report_id and the
    // metadata still go in.
    for (const QByteArray& key : {QByteArray("null"), QByteArray("12")}) {
        const auto upload = readPackage(*package(store, openReport(store, u"k"_s + QString::fromUtf8(key), {}, key)));
        EXPECT_EQ(upload.fieldNames(), (QByteArrayList{"report_id", "metadata.clsrecord"})) << key.constData();
    }
    const auto report = openReport(store, u"only-empty"_s, {});
    // The metadata can go only after the report is open, since its identifier is read from there.
    // What remains is a single empty file, which gives no part.
    QFile::remove(report->metadataPath());
    writeFile(report->pathForContentFile(u"empty"_s), "");
    const auto upload = readPackage(*package(store, report));
    EXPECT_EQ(upload.fieldNames(), (QByteArrayList{"api_key", "report_id"}));
}

// The first run leaves signal.clsrecord.gz in the folder. The second must not take it for a record
// of its own, or the same content would go out twice. A quote in a file name would end the quoted
// name in the part's header early, so that file is skipped.
TEST(FLTPackageReportOperation, ASecondPackagingAddsEachFileOnceAndUnsafeNamesStayOut) {
    Store store;
    const auto report = openReport(store, u"twice"_s, {{u"signal.clsrecord"_s, "{}\n"}, {u"bad\"name"_s, "x"}});
    package(store, report);
    const auto second = readPackage(*package(store, report));
    EXPECT_EQ(second.fieldNames().count("signal.clsrecord"), 1);
    EXPECT_FALSE(second.fieldNames().contains("signal.clsrecord.gz"));
    EXPECT_FALSE(second.fieldNames().contains("bad\"name"));
    // Each run makes a package under a new name, so the second does not replace the first.
    EXPECT_EQ(store.files->preparedPathContents().size(), 2);
}

TEST(FLTPackageReportOperation, AFailedCompressionSendsTheFileAsPlainText) {
    Store store;
    const auto report = openReport(store, u"plain"_s, {{u"signal.clsrecord"_s, "{\"signal\":1}\n"}});
    QDir().mkpath(report->pathForContentFile(u"signal.clsrecord.gz"_s)); // gzopen cannot write there
    const auto upload = readPackage(*package(store, report));
    const auto& fields = upload.fields;
    // Searched by name, since the metadata part may come before or after it in directory order.
    const auto found = std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.name == "signal.clsrecord"; });
    ASSERT_NE(found, fields.end());
    EXPECT_EQ(found->contentType, "text/plain");
    EXPECT_EQ(found->value, "{\"signal\":1}\n");
}

TEST(FLTPackageReportOperation, ACancelledPackagingLeavesNothing) {
    Store store;
    FLTPackageReportOperation operation(openReport(store, u"cancel"_s, {{u"signal.clsrecord"_s, "{}\n"}}), store.files);
    operation.cancel();
    operation.main(); // as a queue would, had it started it before the cancel
    EXPECT_FALSE(operation.finalPath());
    // Hidden files are listed too, because an unfinished package has a dot name and would not show
    // up otherwise.
    EXPECT_TRUE(QDir(store.files->preparedPath()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A disk that fills up midway: every write past the limit fails (EFBIG, with SIGXFSZ
// ignored). The package must not count as made, or the report would be removed.
TEST(FLTPackageReportOperation, AShortWriteFailsThePackagingAndKeepsTheReport) {
    Store store;
    // Twice the limit set below, and random, so neither the gzip copy nor the plain text sent when
    // compression fails can fit.
    const auto report = openReport(store, u"full"_s, {{u"signal.clsrecord"_s, randomBytes(512 * 1024)}});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit, 256 KiB for any one file. It is set in the child because a lowered
        // hard limit cannot be raised again without privileges, and the parent still has files to
        // write.
        const struct rlimit limit = {256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code is turned round: 1 when a final path was given, 0 when packaging admitted
        // its failure.
        FLTPackageReportOperation operation(report, store.files);
        operation.start();
        ::_exit(operation.finalPath() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this has to hold before the code is read. It
    // would fail if SIGXFSZ were not ignored.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "packaging claimed success on a full disk";
    EXPECT_TRUE(QDir(store.files->preparedPath()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(report->pathForContentFile(u"signal.clsrecord"_s)));
}

// A process killed while packaging leaves only a dot-named file, which is never listed
// (so never uploaded) and goes at the next start.
TEST(FLTPackageReportOperation, AProcessKilledMidwayLeavesNothingListed) {
    Store store;
    // 48 MiB that hardly compress keep the child busy long enough for the parent to see the
    // unfinished file and kill it in time.
    const auto report = openReport(store, u"killed"_s, {{u"big.clsrecord"_s, randomBytes(48 * 1024 * 1024)}});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FLTPackageReportOperation operation(report, store.files);
        operation.start();
        ::_exit(0);
    }
    const QDir prepared(store.files->preparedPath());
    // Waits for the dot-named package itself rather than for a fixed time, so the kill lands after
    // writing began. The filter needs QDir::Hidden to match such names at all.
    const bool started = qvtest::waitUntil([&] { return !prepared.entryList({u".*.multipartmime"_s}, QDir::Files | QDir::Hidden).isEmpty(); },
                                           std::chrono::seconds(20));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the child was killed and reaped, so a failure here leaves no process
    // running.
    ASSERT_TRUE(started);
    EXPECT_TRUE(store.files->preparedPathContents().isEmpty());
    store.files->removeUnfinishedPackages();
    EXPECT_TRUE(prepared.entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(FLTProcessReportOperation, ReadsThreadsAndSkipsMalformedOnes) {
    const QTemporaryDir dir;
    const QString path = dir.path() + u"/signal.clsrecord"_s;
    // No value in `framesPerThread` means that no thread array was found at all; a 0 in the list
    // means that the thread was kept but has no frames.
    struct Case {
        const char* name;
        QByteArray record;
        std::optional<QList<qsizetype>> framesPerThread;
    };
    // One more than the limit in both cases, 513 frames and 4097 threads. Too many frames empty
    // that one thread; too many threads refuse the whole array.
    QByteArray tooManyFrames = "{\"threads\":[{\"stacktrace\":[";
    for (int i = 0; i < 513; ++i)
        tooManyFrames += (i ? ",1" : "1");
    tooManyFrames += "]}]}\n";
    QByteArray tooManyThreads = "{\"threads\":[";
    for (int i = 0; i < 4097; ++i)
        tooManyThreads += (i ? ",{}" : "{}");
    tooManyThreads += "]}\n";
    // A malformed thread keeps its place with no frames, so the threads after it keep their index:
    // `[7,{"stacktrace":[1]}]` gives 0 and 1. One bad address drops all frames of its thread, as
    // `[-1,2]` gives 0 and not 1. A torn last line does not spoil the whole line before it.
    const Case cases[] = {
        {"two threads", "{\"signal\":{}}\n{\"threads\":[{\"stacktrace\":[4096,8192]},{\"stacktrace\":[]}]}\n",
         QList<qsizetype>{2, 0}},
        {"no threads line", "{\"signal\":{}}\n", std::nullopt},
        {"empty file", "", std::nullopt},
        {"threads not an array", "{\"threads\":{\"stacktrace\":[1]}}\n", std::nullopt},
        {"thread not an object", "{\"threads\":[7,{\"stacktrace\":[1]}]}\n", QList<qsizetype>{0, 1}},
        {"negative address", "{\"threads\":[{\"stacktrace\":[-1,2]}]}\n", QList<qsizetype>{0}},
        {"string address", "{\"threads\":[{\"stacktrace\":[\"1\"]}]}\n", QList<qsizetype>{0}},
        {"over 512 frames", tooManyFrames, QList<qsizetype>{0}},
        {"over 4096 threads", tooManyThreads, std::nullopt},
        {"torn last line", "{\"threads\":[{\"stacktrace\":[1]}]}\n{\"threads\":[{\"stack", QList<qsizetype>{1}},
    };
    for (const Case& test : cases) {
        writeFile(path, test.record);
        const std::optional<FLTThreadArray> threads = FLTProcessReportOperation::threadArrayFromFile(path);
        // Has to stop the test on a mismatch, because the expected list is dereferenced further
        // down.
        ASSERT_EQ(threads.has_value(), test.framesPerThread.has_value()) << test.name;
        if (!threads)
            continue;
        QList<qsizetype> counts;
        for (const FLTThreadFrames& frames : *threads)
            counts.append(frames.size());
        EXPECT_EQ(counts, *test.framesPerThread) << test.name;
    }
}

// Uncaught exceptions of types whose names the terminate handler leaves mangled (it
// demangles the common forms only, without allocating), thrown in qvcrash: processing at
// the next launch names each as __cxa_demangle does and keeps every other byte. A name the
// crash demangled itself is left as written.
TEST(FLTProcessReportOperation, NamesTheExceptionTypesTheCrashLeftMangled) {
    struct Case {
        const char* kind;
        const char* name;
    };
    const Case cases[] = {
        {"throw-local", "qvcrash::(anonymous namespace)::crashHere()::LocalError"},
        {"throw-function", "std::function<void (int)>"},
        {"throw-function-pointer", "int (*)(double, char)"},
        {"throw-member-pointer", "int qvcrash::(anonymous namespace)::Holder::*"},
        {"throw-array-pointers", "std::vector<int (*) [4], std::allocator<int (*) [4]> >"},
        {"throw-runtime", "std::runtime_error"},
    };
    // A line that does not parse, or has no exception object, gives an empty map, so the checks
    // fail on missing values instead of crashing.
    const auto exceptionOf = [](const QByteArray& line) {
        return FLTRecordJsonParse(line).value_or(QVariant()).toMap().value(u"exception"_s).toMap();
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.kind);
        const QTemporaryDir dir;
        QProcess crash;
        crash.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        crash.start(qvtest::path(QV_QVCRASH), {u"--dir"_s, dir.path(), u"--threads"_s, u"0"_s, QString::fromLatin1(test.kind)});
        ASSERT_TRUE(crash.waitForFinished(20000));
        ASSERT_EQ(crash.exitStatus(), QProcess::CrashExit);
        const QString record = dir.path() + u"/exception.clsrecord"_s;
        // The exception object is on the first line. A closing newline adds an empty last element
        // before and after alike, so the sizes compared below also show whether it was kept.
        const QList<QByteArray> before = readFile(record).split('\n');
        const QVariantMap thrown = exceptionOf(before.value(0));
        // Names are stored as hex digits of their bytes, so they are decoded before they are
        // compared.
        const QByteArray mangled = QByteArray::fromHex(thrown.value(u"mangled_name"_s).toString().toLatin1());
        ASSERT_FALSE(mangled.isEmpty());

        FLTProcessReportOperation(FLTInternalReport::reportWithPath(dir.path(), u"qvcrash"_s),
                                  std::make_shared<FLTSymbolResolver>()).start();
        const QList<QByteArray> after = readFile(record).split('\n');
        ASSERT_EQ(after.size(), before.size());
        QVariantMap named = exceptionOf(after.value(0));
        EXPECT_EQ(QByteArray::fromHex(named.value(u"name"_s).toString().toLatin1()), QByteArray(test.name));
        named.remove(u"name"_s);
        // The name is taken out of both maps; whatever is left has to be equal, which shows that
        // processing changed no other value.
        QVariantMap rest = thrown;
        rest.remove(u"name"_s);
        EXPECT_EQ(named, rest); // the mangled name, the reason, the type and the time
        EXPECT_EQ(after.mid(1), before.mid(1));
        EXPECT_TRUE(QFileInfo::exists(record + u".symbolicated"_s));
    }
}

// A frame without a name is still written, with null for symbol and library and 0 as offset, and a
// thread without frames gives `[]`. Position in the output is therefore position in the thread
// array, with nothing shifted.
TEST(FLTSerializeSymbolicatedFramesOperation, WritesOneListPerThreadWithNullForMissingNames) {
    const QTemporaryDir dir;
    FLTStackFrame named = FLTStackFrame::stackFrameWithAddress(0x1234);
    named.symbol = u"main"_s;
    named.offset = 12;
    named.library = u"/usr/bin/quenvo"_s;
    FLTSerializeSymbolicatedFramesOperation operation(dir.path() + u"/out"_s);
    operation.setThreadArray({{named, FLTStackFrame::stackFrameWithAddress(5)}, {}});
    operation.start();
    EXPECT_EQ(readFile(dir.path() + u"/out"_s),
              "{\"threads\":[[{\"symbol\":\"main\",\"offset\":12,\"library\":\"/usr/bin/quenvo\"},"
              "{\"symbol\":null,\"offset\":0,\"library\":null}],[]]}\n");
}

// A disk that fills up while the names are written leaves no file, torn or empty, under
// the name the packaging picks up; nor a hidden leftover.
TEST(FLTSerializeSymbolicatedFramesOperation, AFullDiskLeavesNoTornFile) {
    const QTemporaryDir dir;
    FLTThreadFrames frames;
    // Each frame takes about 80 bytes of JSON, so 200 of them make some 16 KB, four times the
    // limit below, and the write has to fail partway.
    for (int i = 0; i < 200; ++i) {
        FLTStackFrame frame = FLTStackFrame::stackFrameWithAddress(0x1000 + i);
        frame.symbol = u"a_symbol_long_enough_to_fill_the_buffer_%1"_s.arg(i);
        frames.append(frame);
    }
    FLTSerializeSymbolicatedFramesOperation operation(dir.path() + u"/signal.clsrecord.symbolicated"_s);
    operation.setThreadArray({frames});
    {
        // The block confines the limit to the run of the operation; it is gone before the folder
        // is checked.
        const crashtest::FileSizeLimit full(4096);
        operation.start();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A crash record that a runaway writer grew past 64 MiB costs the next start about its
// 64 MiB head, whichever reader comes to it first: the exception record's type name made
// readable (the name written back), or the crash record looked at when the metadata is
// unreadable. (Read whole, the first took 4 times the head, the second 9 times.)
TEST(FLTProcessReportOperation, ARecordOver64MiBCostsItsHeadAtTheNextStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's quarantine keeps what was freed: the peak says nothing of the reader";
#endif
    // In MiB, the unit in which peakGrowthInChildMiB answers.
    constexpr qint64 head = 64;
    struct Case {
        const char* name;
        const char* kind;
        const char* record;
        std::function<bool(const QString& dir)> nextStart;
    };
    const Case cases[] = {
        {"exception record", "throw-local", "exception.clsrecord",
         [](const QString& dir) {
             FLTProcessReportOperation(FLTInternalReport::reportWithPath(dir, u"qvcrash"_s),
                                       std::make_shared<FLTSymbolResolver>()).start();
             return true;
         }},
        {"signal record beside unreadable metadata", "segv", "signal.clsrecord",
         [](const QString& dir) {
             // With the metadata emptied and no identifier passed in, opening the report has to
             // turn to the crash record, which is the reader measured here.
             writeFile(dir + u"/metadata.clsrecord"_s, "");
             return FLTInternalReport::reportWithPath(dir) != nullptr;
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QTemporaryDir dir;
        ASSERT_TRUE(crashInto(dir.path(), test.kind));
        const QString record = dir.path() + u'/' + QLatin1StringView(test.record);
        // Kept from before the runaway lines, as the measure of what must survive.
        const QByteArray written = readFile(record);
        appendRunawayLines(record);
        const std::optional<qint64> grown = peakGrowthInChildMiB([&] { return test.nextStart(dir.path()); });
        ASSERT_TRUE(grown) << "the child failed";
        // 64 + 32 = 96 MiB: room for the head and some overhead, but not for a second copy of it,
        // which would bring 128.
        EXPECT_LT(*grown, head + head / 2) << "MiB over the start of the child";
        // The record's own lines are still there, the exception's type named.
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Reads only the start of a file of some 100 MB. The extra 4096 bytes leave room for a
        // first line that grew when the readable name was written into it.
        const QByteArray after = file.read(written.size() + 4096);
        // Both sides are compared from their second line on, because the first may have changed
        // length. If it grew by 30 bytes, `afterRest` is 30 more than `writtenRest` and the two
        // slices still line up.
        const qsizetype writtenRest = written.indexOf('\n') + 1;
        const qsizetype afterRest = after.indexOf('\n') + 1;
        EXPECT_EQ(after.mid(afterRest, written.size() - writtenRest), written.mid(writtenRest));
        if (QByteArrayView(test.record) == "exception.clsrecord") {
            const QVariantMap exception =
                FLTRecordJsonParse(after.left(after.indexOf('\n'))).value_or(QVariant()).toMap().value(u"exception"_s).toMap();
            EXPECT_EQ(QByteArray::fromHex(exception.value(u"name"_s).toString().toLatin1()),
                      "qvcrash::(anonymous namespace)::crashHere()::LocalError");
        }
    }
}
