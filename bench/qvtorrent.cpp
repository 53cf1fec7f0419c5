// qvtorrent: resolves a magnet, "playback://" or .torrent URL through a torrent item and
// the companion program, with a console player.
//
//   qvtorrent [--bundle-dir DIR] [--choose N] [--hold] URL
//   qvtorrent [--bundle-dir DIR] --command NAME [ARG...]
//
// Prints "corner <text>" ("corner" alone when the text goes), "choose <n> <basename>" for
// each file the chooser offers (answered with file N, 1-based, 0 for no choice; default 1),
// then "url <URL>" and exits 0 (with --hold only at SIGINT or SIGTERM), or
// "error <domain> <code> <description>" and exits 1. --command prints "reply <JSON>".
// --bundle-dir: the folder where the companion program ("qvserver") and the bundle
// information file ("Info.json") are looked for (default: this program's folder).

#include "torrents/QVServerManager.h"
#include "torrents/QVTorrentItem.h"

#include "bench/BundleDir.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/ProcessSetup.h"
#include "playback/QVPlayer.h"
#include "tests/support/SilentPlayer.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

void sayError(const platform::Error& error) {
    say(u"error %1 %2 %3"_s.arg(error.domain()).arg(error.code()).arg(error.localizedDescription()));
}

class ConsolePlayer : public qvtest::SilentPlayer {
public:
    explicit ConsolePlayer(int choice) : m_choice(choice) {}
    void setCornerText(const std::optional<QString>& text) override {
        say(text ? u"corner "_s + *text : u"corner"_s);
    }
    void showChooserWithItems(const QVariantList& items, const ChooserCompletion& completion) override {
        for (qsizetype i = 0; i < items.size(); ++i) {
            const auto file = items[i].value<std::shared_ptr<QVFileProtocol>>();
            say(u"choose %1 %2"_s.arg(i + 1).arg(file ? file->basename() : QString()));
        }
        completion(m_choice >= 1 && m_choice <= items.size() ? items[m_choice - 1] : QVariant());
    }

private:
    int m_choice;
};

// SIGINT and SIGTERM end the event loop (they are blocked in every thread and taken here).
void quitOnSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread([stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        platform::dispatchAsyncMain([] { QCoreApplication::exit(0); });
    }).detach();
}

int usage() {
    std::fputs("usage: qvtorrent [--bundle-dir DIR] [--choose N] [--hold] URL\n"
               "       qvtorrent [--bundle-dir DIR] --command NAME [ARG...]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    quitOnSignals();
    platform::prepareProcess();
    bench::applyBundleDir(argc, argv);
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString bundleDir = QCoreApplication::applicationDirPath();
    int choice = 1;
    bool hold = false;
    QStringList command;
    while (!arguments.isEmpty() && arguments.first().startsWith(u"--"_s)) {
        const QString option = arguments.takeFirst();
        if (option == u"--bundle-dir"_s && !arguments.isEmpty())
            bundleDir = arguments.takeFirst();
        else if (option == u"--choose"_s && !arguments.isEmpty())
            choice = arguments.takeFirst().toInt();
        else if (option == u"--hold"_s)
            hold = true;
        else if (option == u"--command"_s && !arguments.isEmpty()) {
            command = arguments;
            arguments.clear();
        } else
            return usage();
    }
    if (command.isEmpty() && arguments.size() != 1)
        return usage();

    QVServerManager::setSharedManager(QVServerManager::create(bundleDir));
    int status = 1;
    std::shared_ptr<QVTorrentItem> item;
    const auto player = std::make_shared<ConsolePlayer>(choice);
    if (!command.isEmpty()) {
        QVServerManager::sharedManager()->sendAsyncCommand(
            command.first(), command.mid(1), [&status](const QVariant& value, const auto& error) {
                // A failure to connect may come on another thread, or before the loop runs.
                platform::dispatchAsyncMain([&status, value, error] {
                    if (error)
                        sayError(*error);
                    else
                        say(u"reply "_s + QString::fromUtf8(platform::Json::write(value)));
                    status = error ? 1 : 0;
                    QCoreApplication::exit(status);
                });
            });
    } else {
        item = QVTorrentItem::torrentItemWithURL(QUrl::fromUserInput(arguments.first()));
        if (!item) {
            say(u"error QVErrorDomain 3 Not a torrent or magnet URL"_s);
            return 1;
        }
        item->fileWithPlayer(player, [&status, hold](const auto& file, const auto& error) {
            platform::dispatchAsyncMain([&status, hold, file, error] {
                if (error || !file) {
                    sayError(error.value_or(platform::Error(u"QVErrorDomain"_s, 3)));
                    QCoreApplication::exit(1);
                    return;
                }
                say(u"url "_s + file->URL().toString());
                status = 0;
                if (!hold)
                    QCoreApplication::exit(0);
            });
        });
    }
    const int exitCode = app.exec();
    item.reset();
    QVTorrentItem::waitForPendingDrops(5);
    QVServerManager::setSharedManager(nullptr);
    return exitCode == 0 ? status : exitCode;
}
