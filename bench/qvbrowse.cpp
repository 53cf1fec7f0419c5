// qvbrowse [--grab PNG] [--window WxH] [--scroll-to-end] [--wait-images] [--timeout SECONDS] FOLDER...
// qvbrowse --empty-window [--window WxH]
// Opens a files library over the folders (plain videos, no network) in the real group
// controller, group page and grid, and prints one tab-separated line per call the page
// gets ("group TITLE SECTION-IDS", "section ID", "loading 0|1", "items COUNT APPEND MORE").
// Once no call has come for a second after the first page, it prints "cell ROW COLUMN
// TITLE" for each cell laid out, writes the grab, and exits 0; an error exits 1 with its
// text on standard error. Without a display it runs offscreen. With --wait-images it then
// waits until every cell in view shows its picture and prints "images COUNT SECONDS
// MAX-STALL-MS AFTER-FIRST-FRAME-MS" (seconds from start until the last picture showed, the
// main thread's longest stall until then, both watched from the start, and its longest
// stall after the window's first frame was painted, -1 if none was), after a line "threads
// PEAK NAME×COUNT..." (the most threads the process had at once, and their names then) and
// "memory PEAK-MIB" (its peak resident size); pictures still missing after 300 s end
// it with status 1, and a page without cells answers "images 0" at once. With
// --scroll-to-end the grid is first scrolled to its end, one row at a time as a user's
// wheel does, and "scrolled ROWS SECONDS" tells when the scroll ended; the pictures waited
// for are those of the cells in view there. No first page within the time-out (120 s by
// default) ends it with status 1 too. An empty folder's page is empty: no cell lines.
// The video file types come from the bundle information file beside the program (or
// $QV_BUNDLE_INFO); a run without one ends at once with status 1, naming the file.
// With --empty-window it shows a plain window of that size instead, and prints
// "empty-window MAX-STALL-MS" two seconds after start: what Qt alone costs the main thread
// to show a window that large, the peer of the grid's longest stall.

#include "browse/QVGroupViewController.h"
#include "browse/QVItemView.h"
#include "core/BundleQV.h"
#include "core/kd/KDImageStore.h"
#include "libraries/QVFilesLibrary.h"
#include "libraries/QVGroupController.h"
#include "libraries/QVLibrariesServices.h"
#include "libraries/QVLocalFilesSource.h"
#include "libraries/QVPlainFilesParser.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessSetup.h"
#include "platform/gst/GstDiscovererProbe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void printLine(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The group page, printing each call before it acts on it.
class TracingPage : public QVGroupViewController {
public:
    QElapsedTimer lastCall;
    bool pageReceived = false;

    void setGroup(const std::shared_ptr<QVGroup>& group) override {
        QStringList ids;
        for (const auto& section : group->sections().value_or(QVGroup::SectionList()))
            ids << section->sectionId();
        trace(u"group\t%1\t%2"_s.arg(group->title(), ids.join(u',')));
        QVGroupViewController::setGroup(group);
    }
    void setSection(const std::shared_ptr<QVSection>& section) override {
        trace(u"section\t%1"_s.arg(section ? section->sectionId() : QString()));
        QVGroupViewController::setSection(section);
    }
    void setItems(const std::optional<QVItem::ItemList>& items, bool byAppending, bool hasMore) override {
        trace(u"items\t%1\t%2\t%3"_s.arg(items ? items->size() : 0).arg(int(byAppending)).arg(int(hasMore)));
        pageReceived = pageReceived || items.has_value();
        QVGroupViewController::setItems(items, byAppending, hasMore);
    }
    void setLoading(bool loading) override {
        trace(u"loading\t%1"_s.arg(int(loading)));
        // The end of a load is a page too: an empty folder's page has no items at all.
        pageReceived = pageReceived || !loading;
        QVGroupViewController::setLoading(loading);
    }

private:
    void trace(const QString& line) {
        printLine(line);
        lastCall.restart();
    }
};

class ErrorExit : public QVGroupControllerDelegate {
public:
    void groupControllerDidReceiveError(QVGroupController*, const platform::Error& error) override {
        std::fprintf(stderr, "qvbrowse: %s\n", qPrintable(error.localizedDescription()));
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
    }
    void groupControllerDidSelectItem(QVGroupController*, const std::shared_ptr<QVItem>&) override {}
};

void printCells(const TracingPage& page) {
    QList<QVIndexPath> paths = page.collectionView()->indexPathsInView();
    std::sort(paths.begin(), paths.end(), [](const QVIndexPath& a, const QVIndexPath& b) {
        return std::pair(a.section, a.item) < std::pair(b.section, b.item);
    });
    const int columns = page.collectionView()->layout().columnInfo().count;
    for (const QVIndexPath& path : paths)
        printLine(u"cell\t%1\t%2\t%3"_s.arg(path.item / columns)
                      .arg(path.item % columns)
                      .arg(page.collectionView()->cellAtIndexPath(path)->titleText()));
}

int usage() {
    std::fprintf(stderr, "qvbrowse: usage: qvbrowse [--grab PNG] [--window WxH] [--scroll-to-end] [--wait-images] "
                         "[--timeout SECONDS] FOLDER...\n"
                         "       qvbrowse --empty-window [--window WxH]\n");
    return 1;
}

// The longest time the main thread went without turning its event loop, over the whole run
// and since the window's first frame was painted. The first frame of a window this large
// costs Qt alone about as much as it costs the grid (see --empty-window); what comes after
// it is the grid's own work.
class StallMeter : public QObject {
public:
    StallMeter() {
        m_clock.start();
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { count(m_clock.restart() - 5); });
        m_timer.start();
    }
    qint64 longest() const { return m_longest; }
    // -1 until the first frame is painted.
    qint64 longestAfterFirstFrame() const { return m_firstFramePainted ? m_longestAfterFirstFrame : -1; }
    // Called as soon as the first frame's paint returns: the wait until now is the first
    // frame's, and the clock starts again from here.
    void firstFramePainted() {
        if (m_firstFramePainted)
            return;
        count(m_clock.restart());
        m_firstFramePainted = true;
    }

private:
    void count(qint64 stall) {
        m_longest = std::max(m_longest, stall);
        if (m_firstFramePainted)
            m_longestAfterFirstFrame = std::max(m_longestAfterFirstFrame, stall);
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    qint64 m_longestAfterFirstFrame = 0;
    bool m_firstFramePainted = false;
};

// Tells the meter when the first expose of a top-level window has been handled: Qt paints
// and flushes a window's first frame inside that event.
class MeteredApplication : public QApplication {
public:
    using QApplication::QApplication;
    void setStallMeter(StallMeter* stalls) { m_stalls = stalls; }
    bool notify(QObject* receiver, QEvent* event) override {
        if (!m_stalls || event->type() != QEvent::Expose)
            return QApplication::notify(receiver, event);
        const bool handled = QApplication::notify(receiver, event);
        auto* window = qobject_cast<QWindow*>(receiver);
        if (window && window->isTopLevel() && window->isExposed())
            std::exchange(m_stalls, nullptr)->firstFramePainted();
        return handled;
    }

private:
    StallMeter* m_stalls = nullptr;
};

// Cells in view, and how many of them show a picture.
std::pair<int, int> picturesInView(const TracingPage& page) {
    int cells = 0, shown = 0;
    for (const QVIndexPath& path : page.collectionView()->indexPathsInView()) {
        if (const auto* cell = page.collectionView()->cellAtIndexPath(path)) {
            ++cells;
            shown += cell->image().isNull() ? 0 : 1;
        }
    }
    return {cells, shown};
}

// The most threads the process has had at once, sampled, and their names then.
class ThreadPeak {
public:
    void sample() {
        const QStringList tasks = QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (int(tasks.size()) <= m_peak)
            return;
        m_peak = int(tasks.size());
        m_names.clear();
        for (const QString& task : tasks) {
            QFile comm(u"/proc/self/task/%1/comm"_s.arg(task));
            if (comm.open(QIODevice::ReadOnly))
                ++m_names[QString::fromUtf8(comm.readAll()).trimmed()];
        }
    }
    int peak() const { return m_peak; }
    // "NAME×COUNT ..." by count, then name.
    QString names() const {
        QList<std::pair<int, QString>> sorted;
        for (auto it = m_names.cbegin(); it != m_names.cend(); ++it)
            sorted.append({-it.value(), it.key()});
        std::sort(sorted.begin(), sorted.end());
        QStringList parts;
        for (const auto& [count, name] : sorted)
            parts << u"%1×%2"_s.arg(name).arg(-count);
        return parts.join(u' ');
    }

private:
    int m_peak = 0;
    QMap<QString, int> m_names;
};

// The process's peak resident size so far, in MiB.
qint64 peakResidentMiB() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    }
    return -1;
}

// A plain window of the size, shown; its longest stall two seconds after start.
int showEmptyWindow(const QSize& size, const StallMeter& stalls) {
    QWidget window;
    window.resize(size);
    window.show();
    QTimer::singleShot(2000, qApp, [&stalls] {
        printLine(u"empty-window\t%1"_s.arg(stalls.longest()));
        QCoreApplication::exit(0);
    });
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareProcess();
    // The arguments are read before the application starts, so that a bad one ends the
    // run with nothing but its error.
    QStringList folders;
    QString grab;
    QSize window(1280, 800);
    bool waitImages = false;
    bool scrollToEnd = false;
    bool emptyWindow = false;
    // A library that never answers ends the run with an error instead of a wait for ever.
    std::chrono::seconds timeout(120);
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == u"--grab"_s && i + 1 < argc) {
            grab = QString::fromLocal8Bit(argv[++i]);
        } else if (argument == u"--window"_s && i + 1 < argc) {
            const QStringList sides = QString::fromLocal8Bit(argv[++i]).split(u'x');
            window = sides.size() == 2 ? QSize(sides[0].toInt(), sides[1].toInt()) : QSize();
            if (window.isEmpty())
                return usage();
        } else if (argument == u"--timeout"_s && i + 1 < argc) {
            bool number = false;
            timeout = std::chrono::seconds(QString::fromLocal8Bit(argv[++i]).toInt(&number));
            if (!number || timeout.count() <= 0)
                return usage();
        } else if (argument == u"--wait-images"_s) {
            waitImages = true;
        } else if (argument == u"--scroll-to-end"_s) {
            scrollToEnd = true;
        } else if (argument == u"--empty-window"_s) {
            emptyWindow = true;
        } else if (argument.startsWith(u"--"_s)) {
            return usage();
        } else {
            const QString folder = QDir::current().absoluteFilePath(argument);
            if (!QFileInfo(folder).isDir()) {
                std::fprintf(stderr, "qvbrowse: not a folder: %s\n", qPrintable(argument));
                return 1;
            }
            folders << folder;
        }
    }
    if (folders.isEmpty() != emptyWindow)
        return usage();
    // The files library lists the video types the bundle information file declares;
    // without it every folder would show an empty page.
    if (!emptyWindow && BundleQV::supportedFileTypes().isEmpty()) {
        const QString info = platform::Bundle::defaultInfoFilePath();
        std::fprintf(stderr, "qvbrowse: %s %s; copy app/Info.json there or name one in QV_BUNDLE_INFO\n",
                     qPrintable(info), QFileInfo::exists(info) ? "declares no video file types" : "is missing");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    MeteredApplication app(argc, argv);
    platform::limitQtThreadPool();
    // As early as the application object allows (no thread may touch Qt before it exists),
    // while the process is small: see initializeInBackground().
    if (!emptyWindow) {
        platform::gst::initializeInBackground();
        QVItemView::openStoresInBackground();
    }
    QElapsedTimer sinceStart;
    sinceStart.start();
    StallMeter stalls;
    app.setStallMeter(&stalls);
    if (emptyWindow)
        return showEmptyWindow(window, stalls);
    registerLibrariesServices();

    auto source = std::make_shared<QVLocalFilesSource>();
    source->setSearchScopes(folders);
    auto library = QVFilesLibrary::create(source, std::make_shared<QVPlainFilesParser>());
    TracingPage page;
    page.resize(window);
    page.show();
    auto errors = std::make_shared<ErrorExit>();
    auto controller = QVGroupController::create(library, nullptr, &page);
    controller->setDelegate(errors);

    // When every cell in view last came to show its picture (and the longest stall until
    // then), watched from the start: the quiet second below must not count.
    struct Shown {
        qint64 at = -1;
        qint64 longestStall = 0;
        qint64 longestStallAfterFirstFrame = -1;
    } allShown;
    ThreadPeak threads;
    // Pictures count from the end of the scroll, when there is one.
    qint64 scrolledAt = -1;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        threads.sample();
        if (scrollToEnd && scrolledAt < 0)
            return;
        const auto [cells, shown] = picturesInView(page);
        const bool all = page.pageReceived && !controller->isLoading() && cells > 0 && shown == cells;
        if (!all)
            allShown.at = -1;
        else if (allShown.at < 0)
            allShown = {sinceStart.elapsed(), stalls.longest(), stalls.longestAfterFirstFrame()};
    });
    if (waitImages)
        watch.start();

    QTimer quiet;
    quiet.setInterval(100);
    QObject::connect(&quiet, &QTimer::timeout, &app, [&] {
        if (!page.pageReceived || controller->isLoading() || page.lastCall.elapsed() < 1000)
            return;
        quiet.stop();
        printCells(page);
        if (!grab.isEmpty() && !page.grab().save(grab)) {
            std::fprintf(stderr, "qvbrowse: cannot write %s\n", qPrintable(grab));
            QCoreApplication::exit(1);
            return;
        }
        if (!waitImages && !scrollToEnd) {
            QCoreApplication::exit(0);
            return;
        }
        auto* pictures = new QTimer(&app);
        pictures->setInterval(20);
        QObject::connect(pictures, &QTimer::timeout, &app, [&page, &sinceStart, &stalls, &allShown, &threads, pictures] {
            const auto [cells, shown] = picturesInView(page);
            const bool late = sinceStart.elapsed() > 300000;
            if (cells > 0 && (shown < cells || allShown.at < 0) && !late)
                return;
            pictures->stop();
            const bool all = cells == 0 || (shown == cells && allShown.at >= 0);
            const qint64 at = cells > 0 && all ? allShown.at : sinceStart.elapsed();
            printLine(u"threads\t%1\t%2"_s.arg(threads.peak()).arg(threads.names()));
            printLine(u"memory\t%1"_s.arg(peakResidentMiB()));
            printLine(u"images\t%1\t%2\t%3\t%4"_s.arg(shown)
                          .arg(double(at) / 1000.0, 0, 'f', 3)
                          .arg(cells > 0 && all ? allShown.longestStall : stalls.longest())
                          .arg(cells > 0 && all ? allShown.longestStallAfterFirstFrame : stalls.longestAfterFirstFrame()));
            QCoreApplication::exit(shown < cells ? 1 : 0);
        });
        const auto waitForPictures = [waitImages, pictures] {
            if (waitImages)
                pictures->start();
            else
                QCoreApplication::exit(0);
        };
        if (!scrollToEnd) {
            waitForPictures();
            return;
        }
        // One row a tick, as a wheel turned steadily: every row passes through view.
        auto* scroll = new QTimer(&app);
        scroll->setInterval(16);
        QObject::connect(scroll, &QTimer::timeout, &app, [&page, &sinceStart, &scrolledAt, &threads, scroll,
                                                          waitForPictures] {
            threads.sample();
            QScrollBar* bar = page.collectionView()->verticalScrollBar();
            if (bar->value() < bar->maximum()) {
                bar->setValue(std::min(bar->maximum(), bar->value() + bar->singleStep()));
                return;
            }
            scroll->stop();
            scrolledAt = sinceStart.elapsed();
            const int rowHeight = std::max(1, bar->singleStep());
            printLine(u"scrolled\t%1\t%2"_s.arg((bar->maximum() + rowHeight - 1) / rowHeight)
                          .arg(double(scrolledAt) / 1000.0, 0, 'f', 3));
            waitForPictures();
        });
        scroll->start();
    });
    quiet.start();
    QTimer::singleShot(timeout, &app, [&page, timeout] {
        if (page.pageReceived)
            return;
        std::fprintf(stderr, "qvbrowse: no page after %lld s\n", static_cast<long long>(timeout.count()));
        QCoreApplication::exit(1);
    });
    const int status = QApplication::exec();
    // A thumbnail may still be encoding for the image store: it ends before the application.
    (void)KDImageStore::drainSharedStore(std::chrono::seconds(5));
    return status;
}
