// httpserve: serves a folder over HTTP with the embedded server's directory handler, until
// SIGINT or SIGTERM. For driving the server with curl, wrk and ab:
//
//   httpserve --port PORT --root DIR [--localhost] [--backlog N]

#include "platform/foundation/ProcessSetup.h"
#include "webserver/_WSInternalWebServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Prints where the server listens once it has started.
class AnnouncingDelegate : public _WSInternalWebServerDelegate {
public:
    void webServerDidStart(_WSInternalWebServer* server) override {
        // The port is asked of the server, not taken from the command line, so that --port 0
        // prints the port really in use.
        std::printf("httpserve: listening on port %llu\n", static_cast<unsigned long long>(server->port()));
        // Into a pipe or a file stdout is fully buffered; without the flush a waiting script would
        // not see the line while the server runs.
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv) {
    platform::prepareProcess();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Serves a folder over HTTP until SIGINT or SIGTERM."_s);
    parser.addHelpOption();
    parser.addOption({u"port"_s, u"The port to listen on (0: any free port)."_s, u"PORT"_s, u"8080"_s});
    parser.addOption({u"root"_s, u"The folder to serve."_s, u"DIR"_s});
    parser.addOption({u"localhost"_s, u"Listen on 127.0.0.1 and ::1 only."_s});
    parser.addOption({u"backlog"_s, u"The listen backlog (default: the server's own)."_s, u"N"_s});
    // Ends the process itself on --help or an unknown option, so the code below sees only known
    // options.
    parser.process(app);

    bool portOK = false;
    const uint port = parser.value(u"port"_s).toUInt(&portOK);
    const QString root = parser.value(u"root"_s);
    // Starts true so that leaving out --backlog passes the check below; only a given value that is
    // no number clears it.
    bool backlogOK = true;
    const uint backlog = parser.isSet(u"backlog"_s) ? parser.value(u"backlog"_s).toUInt(&backlogOK) : 0;
    // toUInt gives 0 for text it cannot parse, which would pass as "any free port", hence the
    // flags. 70000 parses but fails the range check.
    if (!portOK || port > 65535 || root.isEmpty() || !QFileInfo(root).isDir() || !backlogOK ||
        backlog > 65535) {
        std::fprintf(stderr, "usage: httpserve --port PORT --root DIR [--localhost] [--backlog N]\n");
        return 2;
    }

    auto server = std::make_shared<_WSInternalWebServer>();
    auto delegate = std::make_shared<AnnouncingDelegate>();
    server->setDelegate(delegate);
    server->addGETHandlerForBasePath(u"/"_s, root, u"index.html"_s, 0, true);
    QVariantMap options{{_WSInternalWebServerOption::Port, port},
                        {_WSInternalWebServerOption::BindToLocalhost, parser.isSet(u"localhost"_s)}};
    // Inserted only when given: the 0 that stands for an absent option would otherwise replace the
    // server's own default.
    if (parser.isSet(u"backlog"_s))
        options.insert(_WSInternalWebServerOption::MaxPendingConnections, backlog);
    std::optional<platform::Error> error;
    if (!server->runWithOptions(options, &error)) {
        // The temporary UTF-8 bytes live until the whole call ends, so the pointer stays valid
        // while printing.
        std::fprintf(stderr, "httpserve: %s\n",
                     error ? error->localizedDescription().toUtf8().constData() : "cannot start the server");
        return 1;
    }
    return 0;
}
