// A plain window with every downloads view in its looks, for the X11 test and the
// screenshots: the offers list with three offers, the cloud button's four looks, the
// toolbar button idle and busy, and the active downloads list in a popover from the
// busy one, with a running, an indeterminate, a finished and a failed row. It prints
// "ready", the places of what the test points at, and each change of the running
// row's text line ("text <line>").

#include "catalogue/QVTitleInfo.h"
#include "torrents/QVDownload.h"
#include "torrents/QVDownloadsManager.h"
#include "torrents/views/QVActiveDownloadCellView.h"
#include "torrents/views/QVActiveDownloadsButton.h"
#include "torrents/views/QVActiveDownloadsViewController.h"
#include "torrents/views/QVCloudDownloadsButton.h"
#include "torrents/views/QVDownloadsViewController.h"
#include "torrents/views/QVElidedLabel.h"
#include "widgets/QVPopover.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;
using Record = std::shared_ptr<QVActiveDownload>;

namespace {

// Two managers are built over one temporary folder: one stays empty, the other gets four hand-made
// records. The views are laid out at fixed places in one window, and the active list opens in a
// popover from a timer 300 ms after the window is shown. A second timer, another 300 ms later,
// prints global points for the running row's stop button and name, then "ready", and starts
// polling that row's text. The points go out before "ready", so a reader that has seen "ready" can
// rely on having them.
QTextStream out(stdout);

// Qt::endl also flushes, so a line reaches a reader on a pipe at once instead of staying in the
// stream's buffer while the event loop runs.
void say(const QString& line) {
    out << line << Qt::endl;
}

// Fields are set and nothing more; no transfer starts here. An expected size of 0 also sets the
// speed to 0, so such a record has neither a total nor a rate, while 4'000'000 expected bytes get
// 150'000 bytes per second.
Record record(const QString& name, qint64 written, qint64 expected) {
    auto r = std::make_shared<QVActiveDownload>();
    r->setURL(QUrl(u"http://127.0.0.1:9/"_s + name));
    r->setOutputFilename(name);
    r->setTotalBytesWritten(written);
    r->setTotalBytesExpectedToWrite(expected);
    r->setBytesPerSecond(expected > 0 ? 150'000 : 0);
    return r;
}

// The title must hold season 2 with episodes 1 to 3, as the JSON in main() does.
QList<std::shared_ptr<QVDownload>> offers(const std::shared_ptr<QVTitleInfo>& title) {
    QList<std::shared_ptr<QVDownload>> list;
    // Indexed by episode - 1, so the loop's upper bound must match the three entries. The offers
    // get two, one and three torrents.
    const QStringList qualities[] = {{u"1080p"_s, u"720p"_s}, {u"480p"_s}, {u"720p"_s, u"480p"_s, u"1080p"_s}};
    for (int episode = 1; episode <= 3; ++episode) {
        auto offer = std::make_shared<QVDownload>(title->episodeWithSeasonEpisode(2, episode));
        for (const QString& quality : qualities[episode - 1]) {
            auto torrent = std::make_shared<TKTorrent>();
            // arg() fills the lowest marker first, so the episode goes in before the quality:
            // episode 1 at 1080p gives "Big.Show.S02E01.1080p.x264".
            torrent->setTitle(u"Big.Show.S02E0%1.%2.x264"_s.arg(episode).arg(quality));
            // The quality stands where the info hash would, which gives the torrents within one
            // offer different magnets.
            torrent->setMagnetURI(u"magnet:?xt=urn:btih:%1"_s.arg(quality));
            torrent->setSeeds(5);
            offer->addTorrentIfNeeded(torrent);
        }
        list << offer;
    }
    return list;
}

// Both the view and its caption become children of parent, which then owns them; callers pass
// widgets made with new and don't delete them.
QWidget* captioned(QWidget* parent, QWidget* view, const QString& caption, QPoint at) {
    view->setParent(parent);
    view->move(at);
    auto* label = new QLabel(caption, parent);
    // The height is read now, so a view must have its size before it comes here. A cloud button 36
    // high at (380, 30) gets its caption at (370, 70).
    label->move(at.x() - 10, at.y() + view->height() + 4);
    return view;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Declared before the managers and the window, so it is destroyed after them: the folder with
    // their paths goes last.
    QTemporaryDir root;
    QVDownloadsManager::Configuration configuration;
    configuration.identifier = u"org.quenvo.views"_s;
    configuration.listPath = root.filePath(u"downloads/qvdownloads.plist"_s);
    configuration.sessionFolder = root.filePath(u"downloads/session"_s);
    configuration.downloadsFolder = root.filePath(u"Downloads"_s);
    auto idle = QVDownloadsManager::make(configuration);
    // The identifier and the downloads folder stay the same for both managers; the list and
    // session paths differ, so neither uses the other's saved state.
    configuration.listPath = root.filePath(u"busy/qvdownloads.plist"_s);
    configuration.sessionFolder = root.filePath(u"busy/session"_s);
    auto busy = QVDownloadsManager::make(configuration);

    const Record finished = record(u"Big Show S02E01.mkv"_s, 3'500'000, 3'500'000);
    finished->setOutputPath(root.filePath(u"Big Show S02E01.mkv"_s));
    QFile file(finished->outputPath());
    // Puts a real file of the size the record claims, 3'500'000 bytes, at its output path.
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(3'500'000, 'v'));
    file.close();
    finished->setComplete(true);
    // A failure is a record that is both complete and has an error; complete alone is the finished
    // look above.
    const Record failed = record(u"missing.mkv"_s, 0, 0);
    failed->setComplete(true);
    failed->setError(platform::Error::withDescription(u"NSURLErrorDomain"_s, 404, u"The file was not found (404)."_s));
    const Record unknown = record(u"Some Torrent"_s, 0, 0);
    const Record running = record(u"Big Show S02E02 1080p.mkv"_s, 1'200'000, 4'000'000);
    busy->addActiveDownloads({finished, failed, unknown, running});

    QWidget window;
    window.setWindowTitle(u"Downloads views"_s);
    window.resize(760, 520);
    // The selector matches the object name set below, which keeps the white background on the
    // window and off its child widgets.
    window.setStyleSheet(u"QWidget#canvas { background: white; }"_s);
    window.setObjectName(u"canvas"_s);

    // Episode 2 has a title too long for one line, and episode 3 an empty title and no release
    // date, so the offers list shows those cases too.
    const auto title = QVTitleInfo::titleInfoWithJSONData(
        "{\"id\":7,\"imdb_id\":\"tt0000007\",\"title\":\"Big Show\",\"kind\":\"series\",\"seasons\":[{\"number\":2,"
        "\"episodes\":[{\"number\":1,\"title\":\"The Pilot Returns\",\"released\":\"20160105\"},"
        "{\"number\":2,\"title\":\"A Very Long Episode Title That Does Not Fit On One Line At All\",\"released\":"
        "\"20160112\"},{\"number\":3,\"title\":\"\"}]}]}");
    auto* list = new QVDownloadsViewController;
    list->setURLResolver([](const auto&, qint64, QVDownload::URLCompletion) {}); // stays busy when chosen
    list->setDownloads(offers(title));
    list->loadViewIfNeeded();
    captioned(&window, list, u"Offers"_s, QPoint(20, 20));

    // A row sets one thing at most, and the row with nothing set is the "None found" look.
    const struct {
        const char* caption;
        bool working;
        qint64 count;
        bool error;
    } clouds[] = {{"Working", true, 0, false}, {"3 found", false, 3, false}, {"Error", false, 0, true},
                  {"None found", false, 0, false}};
    for (int i = 0; i < 4; ++i) {
        auto* cloud = new QVCloudDownloadsButton;
        cloud->resize(36, 36);
        cloud->setColor(QColor(40, 40, 48));
        cloud->setSecondaryColor(QColor(255, 255, 255));
        cloud->setCount(clouds[i].count);
        cloud->setShowError(clouds[i].error);
        cloud->setWorking(clouds[i].working);
        // The buttons stand 90 pixels apart, at x 380, 470, 560 and 650; the last ends at 686,
        // inside the window's 760.
        captioned(&window, cloud, QString::fromLatin1(clouds[i].caption), QPoint(380 + 90 * i, 30));
    }
    auto* idleButton = captioned(&window, new QVActiveDownloadsButton(idle), u"Idle"_s, QPoint(400, 130));
    // captioned() returns the widget it was given as a plain QWidget, so the cast gets back the
    // type made on the next line; the clicked connection below needs it.
    auto* busyButton = static_cast<QVActiveDownloadsButton*>(
        captioned(&window, new QVActiveDownloadsButton(busy), u"Busy"_s, QPoint(490, 130)));
    (void)idleButton;
    window.show();

    auto* popover = new QVPopover(&window);
    popover->setAppearance(QVPopover::Appearance::Light);
    auto* active = new QVActiveDownloadsViewController(busy, QVActiveDownloadsActions::standard(busy));
    active->setPopover(popover);
    popover->setContentViewController(active);
    // With the popover as context object, the connection ends when the popover is destroyed.
    QObject::connect(busyButton, &QAbstractButton::clicked, popover, [popover, busyButton] {
        popover->showRelativeToRect(busyButton->rect(), busyButton, QVPopover::MaxYEdge);
    });

    // The references captured here stay valid because main() stays in app.exec() while the timers
    // fire. The window gets time to appear before the popover is placed against its button, and
    // the inner timer gives the popover the same before points are mapped to the screen.
    QTimer::singleShot(300, &app, [&] {
        popover->showRelativeToRect(busyButton->rect(), busyButton, QVPopover::MinYEdge);
        QTimer::singleShot(300, &app, [&] {
            // The row is looked up by its record, so the order in which the manager lists the four
            // doesn't matter here.
            QVActiveDownloadCellView* cell = active->cellAtRow(active->model().rowOf(running));
            const QPoint stop = cell->stopButton()->mapToGlobal(cell->stopButton()->rect().center());
            // A point in the cell away from the stop button, where the hover text should give way
            // to the progress text.
            const QPoint name = cell->mapToGlobal(QPoint(80, 20));
            say(u"stop %1 %2"_s.arg(stop.x()).arg(stop.y()));
            say(u"name %1 %2"_s.arg(name.x()).arg(name.y()));
            say(u"ready"_s);
            auto* watch = new QTimer(&app);
            // The cell is the context object, so polling ends if the cell is destroyed. The
            // mutable lambda keeps the last text between ticks: a text that stays "Cancel" over
            // many 20 ms ticks is printed once, and a text that comes back is printed again.
            QObject::connect(watch, &QTimer::timeout, cell, [cell, last = QString()]() mutable {
                const QString text = cell->subtitleTextField()->text();
                if (text != last)
                    say(u"text "_s + (last = text));
            });
            watch->start(20);
        });
    });
    return app.exec();
}
