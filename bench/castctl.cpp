// castctl: casting and network media servers from the command line, to try them as a new
// user would. Devices are found by SSDP on the machine's network (unless QV_UPNP_DISCOVERY=off).
//
//   castctl scan --server NAME [--seconds N]
//       basename<TAB>size<TAB>URL<TAB>subtitle URL|-   per video of the media server named
//       NAME, as its files library sees them (the server is looked for N s, default 10)
//
// Exit status: 0 when the command did its work, 1 when it could not (the reason on standard
// error), 2 for a wrong command line. Fields never hold a tab or a line break.

#include "casting/QVLibrariesUPnPBridge.h"
#include "casting/QVUPNPFile.h"
#include "casting/QVUPNPFilesSource.h"
#include "Netvane/UPNPLog.h"
#include "platform/foundation/ProcessSetup.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

int usage() {
    std::fprintf(stderr, "usage: castctl scan --server NAME [--seconds N]\n");
    return 2;
}

// A value from the network as one field of a line.
QString field(QString text) {
    for (QChar& c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}

void out(const QStringList& fields) {
    QStringList cleaned;
    for (const QString& f : fields)
        cleaned.append(field(f));
    const QByteArray bytes = (cleaned.join(u'\t') + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

int fail(const QString& message) {
    std::fprintf(stderr, "castctl: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// Takes "--name VALUE" out of the arguments.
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
    UPNPSetLogLevel(qEnvironmentVariableIsEmpty("QV_UPNP_DEBUG") ? 40 : 10);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    const QString command = arguments.takeFirst();
    if (command == u"scan"_s)
        return scan(arguments);
    return usage();
}
