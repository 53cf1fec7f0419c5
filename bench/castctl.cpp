// castctl: casting and network media servers from the command line, to try them as a new
// user would. Devices are found by SSDP on the machine's network (unless QV_UPNP_DISCOVERY=off).
//
//   castctl renderers [--seconds N]
//       name<TAB>USN<TAB>capabilities   per renderer the devices manager offers after N s
//       (default 5); capabilities: 1 seek, 2 volume
//   castctl scan --server NAME [--seconds N]
//       basename<TAB>size<TAB>URL<TAB>subtitle URL|-   per video of the media server named
//       NAME, as its files library sees them (the server is looked for N s, default 10)
//   castctl play --renderer NAME [--title T] [--subtitles URL] [--start S] [--seconds N] URL
//       casts URL to the renderer named NAME (looked for 10 s) and prints, T being the
//       seconds since the cast began (once the renderer was found):
//         T<TAB>prepared|prepare-failed<TAB>message|-
//         T<TAB>subtitles<TAB>the subtitle link the renderer holds|-   (with --subtitles)
//         T<TAB>didPlay    T<TAB>duration<TAB>S    T<TAB>time<TAB>S    T<TAB>didStop<TAB>error|-
//       The subtitles (a file or a media server's http link) are read first, as the player
//       reads them; ones that cannot be read are left out, with the reason on standard error.
//       until the renderer stops, N s pass or castctl is interrupted; then it sends Stop.
//
// Exit status: 0 when the command did its work (for play: the renderer played), 1 when it
// could not (the reason on standard error), 2 for a wrong command line.

#include "castctl.h"

#include "casting/QVLibrariesUPnPBridge.h"
#include "casting/QVUPNPFile.h"
#include "casting/QVUPNPFilesSource.h"
#include "Netvane/UPNPLog.h"
#include "core/QVKVCache.h"
#include "platform/foundation/ProcessSetup.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace castctl {

int usage() {
    std::fprintf(stderr, "usage: castctl renderers [--seconds N]\n"
                         "       castctl scan --server NAME [--seconds N]\n"
                         "       castctl play --renderer NAME [--title T] [--subtitles URL] [--start S] [--seconds N] URL\n");
    return 2;
}

void out(const QStringList& fields) {
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += u'\t';
        for (const QChar c : fields[i])
            line += (c == u'\t' || c == u'\n' || c == u'\r') ? QChar(u' ') : c;
    }
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

int fail(const QString& message) {
    std::fprintf(stderr, "castctl: %s\n", message.toLocal8Bit().constData());
    return 1;
}

std::optional<QString> takeOption(QStringList& arguments, const QString& name) {
    const qsizetype at = arguments.indexOf(name);
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    const QString value = arguments.at(at + 1);
    arguments.remove(at, 2);
    return value;
}

double takeSeconds(QStringList& arguments, double fallback) {
    const double seconds = takeOption(arguments, u"--seconds"_s).value_or(QString()).toDouble();
    return seconds > 0 ? seconds : fallback;
}

} // namespace castctl

namespace {

using namespace castctl;

// Scans the first media server of that name the control point finds.
class ServerScan : public QVLibrariesUPnP::Observer, public std::enable_shared_from_this<ServerScan> {
public:
    ServerScan(std::shared_ptr<QVLibrariesUPnPBridge> upnp, QString name)
        : m_upnp(std::move(upnp)), m_name(std::move(name)) {}

    void start() {
        for (const auto& device : m_upnp->devices())
            didFindDevice(device);
        m_upnp->addObserver(weak_from_this());
        m_upnp->startDiscoveringDevices();
    }

    void didFindDevice(const QVLibrariesUPnP::Device& device) override {
        if (m_found || !m_upnp->isMediaServer(device) || QVLibrariesUPnPBridge::UPNPDeviceOf(device)->friendlyName() != m_name)
            return;
        m_found = true;
        m_upnp->filesSourceWithDevice(device, [](std::shared_ptr<QVFilesSourceProtocol> source) {
            source->filesWithCompletion([](const QVFilesSourceProtocol::FileList& files) {
                for (const auto& file : files) {
                    const auto upnpFile = std::dynamic_pointer_cast<QVUPNPFile>(file);
                    const QString subtitles = upnpFile ? upnpFile->subtitlesURLString() : QString();
                    out({file->basename(), QString::number(file->fileSize()), file->URL().toString(),
                         subtitles.isEmpty() ? u"-"_s : subtitles});
                }
                QCoreApplication::exit(0);
            });
        });
    }
    void didRemoveDevice(const QVLibrariesUPnP::Device&) override {}

    bool found() const { return m_found; }

private:
    const std::shared_ptr<QVLibrariesUPnPBridge> m_upnp;
    const QString m_name;
    bool m_found = false;
};

int scan(QStringList arguments) {
    const double seconds = takeSeconds(arguments, 10);
    const auto name = takeOption(arguments, u"--server"_s);
    if (!name || !arguments.isEmpty())
        return usage();
    auto scan = std::make_shared<ServerScan>(QVLibrariesUPnPBridge::create(), *name);
    scan->start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, [scan] {
        if (!scan->found())
            QCoreApplication::exit(3);
    });
    const int status = QCoreApplication::exec();
    if (status == 3)
        return fail(u"no media server named \"%1\" found in %2 s"_s.arg(*name).arg(seconds));
    return status;
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareProcess();
    QCoreApplication app(argc, argv);
    const QVKVCache::SharedCacheCloser closeCache; // what the run cached stays for the next
    UPNPSetLogLevel(qEnvironmentVariableIsEmpty("QV_UPNP_DEBUG") ? 40 : 10);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return castctl::usage();
    const QString command = arguments.takeFirst();
    if (command == u"scan"_s)
        return scan(arguments);
    if (command == u"renderers"_s)
        return castctl::renderers(arguments);
    if (command == u"play"_s)
        return castctl::play(arguments);
    return castctl::usage();
}
