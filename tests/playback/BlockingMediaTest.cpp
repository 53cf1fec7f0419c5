// Each engine given a FIFO whose writer the test holds: opening it blocks until a
// writer comes, reading it until the writer writes. Meanwhile the main thread must go on
// turning (a timer fires, a window repaints), and an engine destroyed meanwhile must go
// without waiting for the media.
#include "playback/QVAVPlayer.h"
#include "playback/QVVLCPlayer.h"

#include "RecordingPlayerDelegate.h"
#include "playback/QVMedia.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Counts its paints.
class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// The writer end of a FIFO, on a thread of its own. With `opensAtOnce` it opens at once
// (so that the reader's open returns) and holds the FIFO open without writing; otherwise
// it opens only when let go. Let go, it removes the FIFO and closes: the reader reads
// the end of the file, and a later open (GStreamer's source opens a file twice) fails.
// Should the main thread never let it go (blocked in the media), a safety bound does, so
// that the test ends and fails instead of hanging.
class HeldWriter {
public:
    HeldWriter(const QByteArray& path, bool opensAtOnce)
        : m_path(path), m_thread([this, path, opensAtOnce] {
              int fd = opensAtOnce ? ::open(path.constData(), O_WRONLY) : -1;
              {
                  std::unique_lock lock(m_mutex);
                  m_wake.wait_for(lock, 20s, [this] { return m_letGo; });
                  m_letGo = true;
              }
              m_released = true;
              if (fd < 0)
                  fd = ::open(path.constData(), O_WRONLY);
              ::unlink(path.constData());
              if (fd >= 0)
                  ::close(fd);
          }) {}
    ~HeldWriter() {
        letGo();
        // A reader of our own, should the engine never have opened the FIFO: the writer's
        // open returns.
        const int reader = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
        m_thread.join();
        if (reader >= 0)
            ::close(reader);
    }
    void letGo() {
        {
            std::lock_guard lock(m_mutex);
            m_letGo = true;
        }
        m_wake.notify_all();
    }
    // Whether the writer was let go (by the test, or by the safety bound).
    bool released() const { return m_released; }

private:
    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_letGo = false;
    std::atomic<bool> m_released{false};
    std::thread m_thread;
};

// What the threads of this process wait in, as the kernel tells it.
QStringList threadWaits() {
    QStringList waits;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(QStringLiteral("/proc/self/task/%1/wchan").arg(task));
        if (wchan.open(QIODevice::ReadOnly))
            waits << QString::fromLatin1(wchan.readAll());
    }
    return waits;
}

// Whether a thread of this process is blocked in opening a FIFO (for a writer).
bool blockedOpeningFifo() {
    return threadWaits().contains(QStringLiteral("wait_for_partner"));
}

// Whether a thread of this process is blocked in read(2) on a descriptor of `path`.
bool blockedReading(const QString& path) {
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(QStringLiteral("/proc/self/task/%1/wchan").arg(task));
        QFile syscall(QStringLiteral("/proc/self/task/%1/syscall").arg(task));
        if (!wchan.open(QIODevice::ReadOnly) || !wchan.readAll().contains("pipe_read") ||
            !syscall.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = syscall.readAll().split(' ');
        bool ok = false;
        const int fd = fields.size() > 1 && fields[0] == "0" ? fields[1].toInt(&ok, 16) : -1;
        if (ok && QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget() == path)
            return true;
    }
    return false;
}

// Whether this process has `path` open (libvlc opens a FIFO without waiting, and polls it).
bool hasDescriptorOf(const QString& path) {
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget() == path)
            return true;
    }
    return false;
}

void useDummyVLCOutputs() {
    platform::UserDefaults::standard().setObject(QStringLiteral("VLCParams"),
                                                 QStringList{QStringLiteral("--vout=dummy"), QStringLiteral("--aout=dummy")});
}

} // namespace

TEST(BlockingMedia, TheMainThreadTurnsWhileTheMediasOpenOrReadBlocks) {
    useDummyVLCOutputs();
    const struct {
        const char* name;
        bool libvlc;            // else the second engine
        bool writerOpensAtOnce; // false: the open blocks; true: the reads do
        bool destroyedWhileHeld;
    } cases[] = {
        {"second engine: open blocks, the engine kept", false, false, false},
        {"second engine: open blocks, the engine destroyed", false, false, true},
        {"second engine: read blocks, the engine destroyed", false, true, true},
        {"libvlc: open held, the engine kept", true, false, false},
        {"libvlc: read held, the engine destroyed", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("fifo.mp4"));
        ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        auto delegate = std::make_shared<RecordingPlayerDelegate>();
        std::unique_ptr<QVPlayerRenderer> engine;
        if (c.libvlc)
            engine = std::make_unique<QVVLCPlayer>();
        else
            engine = std::make_unique<QVAVPlayer>(QVAVPlayer::Options{.fakeAudio = true});
        engine->setDelegate(delegate);

        PaintCounter window;
        window.resize(64, 64);
        window.show();
        int ticks = 0;
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, &window, [&] {
            ++ticks;
            window.update();
        });

        HeldWriter writer(path.toLocal8Bit(), c.writerOpensAtOnce);
        auto media = std::make_shared<QVMedia>();
        media->setContentURL(QUrl::fromLocalFile(path));
        media->setAVFoundationSupported(true);
        engine->setMedia(media);
        engine->play();
        // The engine is where the test holds it: in the open, or in a read.
        const bool held = qvtest::waitUntil(
            [&] {
                if (c.libvlc)
                    return hasDescriptorOf(path) || blockedOpeningFifo();
                return c.writerOpensAtOnce ? blockedReading(path) : blockedOpeningFifo();
            },
            10s);
        EXPECT_TRUE(held && !writer.released()) << "the engine never blocked in the FIFO while it was held";
        if (c.destroyedWhileHeld)
            engine.reset();
        timer.start();
        const int paintsBefore = window.paints;
        const bool turned = qvtest::waitUntil([&] { return ticks >= 3 && window.paints >= paintsBefore + 2; }, 30s);
        const bool turnedWhileHeld = turned && !writer.released();
        EXPECT_TRUE(turnedWhileHeld) << "ticks " << ticks << ", paints " << window.paints - paintsBefore
                                     << ", the writer let go by the safety bound: " << writer.released();
        if (engine) {
            // Nothing could be read yet: the engine has told no failure (nor, the second
            // engine, any state: it is not ready).
            EXPECT_TRUE(delegate->failures.isEmpty());
            if (!c.libvlc) {
                EXPECT_TRUE(delegate->states.isEmpty());
            }
        }
        writer.letGo();
        if (engine) {
            // The open returns and the file ends at once: the engine fails as for any
            // file that is no media.
            EXPECT_TRUE(qvtest::waitUntil([&] { return !delegate->failures.isEmpty(); }, 10s));
            engine.reset();
        }
    }
}
