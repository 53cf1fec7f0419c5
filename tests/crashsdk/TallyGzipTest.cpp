// The gzip writer on logs long enough to be compressed in blocks on worker threads: the
// blocks still make one gzip member that inflates whole, the size stays close to one
// stream's, and a failing source or destination fails the call without hanging.

#include "crashsdk/tally/FLTGzipCompressFile.h"
#include "tests/support/FakeAnalyticsUploads.h"

#include <QByteArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype block = 256 * 1024;

// Event-log lines, as repetitive as real ones, until `size` bytes.
QByteArray eventLines(qsizetype size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray log;
    qint64 stamp = 1700000000000;
    while (log.size() < size) {
        stamp += generator.bounded(5000);
        const QByteArray payload = R"({"custom_type":"played","custom_attributes":{"title":"Film )" +
                                   QByteArray::number(generator.bounded(5000)) + R"(","position":)" +
                                   QByteArray::number(generator.bounded(7200)) + "}}";
        log += QByteArray::number(stamp) + "\tcustom\t" + QByteArray::number(payload.size()) + '\t' + payload + '\n';
    }
    log.truncate(size);
    return log;
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Runs the writer from one in-memory file to another; none when it reports a failure.
std::optional<QByteArray> compress(const QByteArray& input) {
    const int source = memfd_create("in", MFD_CLOEXEC);
    const int destination = memfd_create("out", MFD_CLOEXEC);
    std::optional<QByteArray> result;
    if (source >= 0 && destination >= 0 && ::write(source, input.constData(), size_t(input.size())) == input.size() &&
        ::lseek(source, 0, SEEK_SET) == 0 && FLTGzipCompressFile(source, destination) == 0) {
        result = QByteArray(qsizetype(::lseek(destination, 0, SEEK_END)), Qt::Uninitialized);
        if (::pread(destination, result->data(), size_t(result->size()), 0) != result->size())
            result.reset();
    }
    ::close(source);
    ::close(destination);
    return result;
}

// What one deflate stream with the writer's parameters makes of the whole input.
qsizetype oneStreamSize(const QByteArray& input) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 4, Z_DEFAULT_STRATEGY) != Z_OK)
        return -1;
    QByteArray output(qsizetype(deflateBound(&stream, uLong(input.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream.avail_in = uInt(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = uInt(output.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    return status == Z_STREAM_END ? qsizetype(stream.total_out) : -1;
}

} // namespace

TEST(TallyGzip, LongLogsBecomeOneMemberThatInflatesWhole) {
    QByteArray mixed;
    for (int part = 0; part < 6; ++part)
        mixed += part % 2 ? randomBytes(200 * 1024 + part, quint32(part)) : eventLines(300 * 1024 + part, quint32(part));
    struct Case {
        const char* name;
        QByteArray input;
    };
    const Case cases[] = {
        {"text and random parts", mixed},
        {"exactly two blocks", eventLines(2 * block, 7)},
        {"two blocks and a byte", eventLines(2 * block + 1, 8)},
        {"exactly five blocks of random bytes", randomBytes(5 * block, 9)},
    };
    for (const Case& c : cases) {
        const std::optional<QByteArray> compressed = compress(c.input);
        ASSERT_TRUE(compressed) << c.name;
        // One inflate chain with the gzip wrapper checks the CRC, the length and that
        // nothing follows the member.
        const std::optional<QByteArray> inflated = qvtest::gunzip(*compressed);
        ASSERT_TRUE(inflated) << c.name;
        EXPECT_TRUE(*inflated == c.input) << c.name;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(u"mixed.gz"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*compress(mixed));
    file.close();
    EXPECT_EQ(QProcess::execute(u"gzip"_s, {u"-t"_s, path}), 0);
}

// Each block starts with the window of the one before, so cutting costs well under a
// quarter of a percent here (without that it costs about half a percent).
TEST(TallyGzip, BlocksCompressAlmostAsWellAsOneStream) {
    const QByteArray log = eventLines(12 * block + 1234, 40);
    const std::optional<QByteArray> compressed = compress(log);
    ASSERT_TRUE(compressed);
    const qsizetype reference = oneStreamSize(log);
    ASSERT_GT(reference, 0);
    EXPECT_LE(double(compressed->size()), double(reference) * 1.0025) << compressed->size() << " against " << reference;
}

// The call fails, and returns, whether the destination refuses the first byte, fills up
// while blocks are in flight, or the source cannot be read.
TEST(TallyGzip, FailuresReportMinusOne) {
    const QByteArray longRandom = randomBytes(8 * block, 3);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    for (const QByteArray& input : {QByteArray("short"), longRandom}) {
        const int source = memfd_create("in", MFD_CLOEXEC);
        ASSERT_EQ(::write(source, input.constData(), size_t(input.size())), input.size());
        ::lseek(source, 0, SEEK_SET);
        EXPECT_EQ(FLTGzipCompressFile(source, full), -1) << input.size();
        ::close(source);
    }
    ::close(full);

    // A pipe nobody reads holds far less than the compressed input: a write fails midway.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
    const int source = memfd_create("in", MFD_CLOEXEC);
    ASSERT_EQ(::write(source, longRandom.constData(), size_t(longRandom.size())), longRandom.size());
    ::lseek(source, 0, SEEK_SET);
    EXPECT_EQ(FLTGzipCompressFile(source, pipe[1]), -1);
    ::close(source);
    ::close(pipe[0]);
    ::close(pipe[1]);

    const int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int sink = memfd_create("out", MFD_CLOEXEC);
    EXPECT_EQ(FLTGzipCompressFile(directory, sink), -1);
    ::close(directory);
    ::close(sink);
}

// A process near its memory limit, where no worker thread can start: the log is still
// compressed, whole, on the calling thread. Forked, so that the limit is the child's.
TEST(TallyGzip, WithoutWorkerThreadsTheCallerCompresses) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own reservations do not stand a limit on the address space";
#endif
    const QByteArray input = eventLines(3 * block + 1000, 11);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Every thread asks for 64 MiB of stack, and the process may grow by 16 MiB only.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 64 * 1024 * 1024);
        pthread_setattr_default_np(&attributes);
        long long size = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                size = std::stoll(line.substr(7)) * 1024;
        const rlimit limit{rlim_t(size + 16 * 1024 * 1024), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        const std::optional<QByteArray> gzip = compress(input);
        ::_exit(gzip && qvtest::gunzip(*gzip) == std::optional<QByteArray>(input) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the log was not compressed whole";
}
