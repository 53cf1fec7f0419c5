// qvserver_fake: a stand-in for the companion streaming program, run as "qvserver" from a
// temporary folder. It takes the program's command line, reports its port on standard
// output, speaks the companion TCP protocol as its script says, and serves the scripted
// torrents' files from real files over HTTP with ranges. See FakeScript.h.

#include "FakeScript.h"
#include "FakeWire.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

QString option(const QStringList& arguments, const QString& name) {
    for (const QString& argument : arguments) {
        if (argument.startsWith(name))
            return argument.mid(name.size());
    }
    return {};
}

void flood(qint64 bytes) {
    const std::string line(1023, 'x');
    for (qint64 written = 0; written < bytes; written += 1024)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const FakeScript script = FakeScript::load(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath());
    script.log("args " + arguments.join(QLatin1Char(' ')).toUtf8());
    script.log("cwd " + QDir::currentPath().toUtf8());
    if (script.flag("exit_at_start"))
        return 3;

    const QString address = script.root.value(QStringLiteral("listen")).toString(QStringLiteral("127.0.0.1"));
    FakeServer server(script, address, option(arguments, QStringLiteral("-tcp-port=")).toInt());
    if (!server.listen()) {
        script.log("cannot listen");
        return 4;
    }
    script.log("listening");
    std::thread([&server] { server.serve(); }).detach();
    std::thread([&server] { server.serveHTTP(); }).detach();

    // Standard input: "port-tcp" asks for the port; its end means the application has gone.
    char* line = nullptr;
    size_t capacity = 0;
    while (::getline(&line, &capacity, stdin) > 0) {
        if (QByteArray(line).trimmed() != "port-tcp")
            continue;
        script.log("port-tcp");
        if (script.flag("exit_before_port")) {
            std::free(line);
            return 5;
        }
        if (script.flag("close_stdout_before_port")) {
            std::fclose(stdout);
            continue;
        }
        std::printf("port-tcp %d\n", server.port());
        std::fflush(stdout);
        if (const qint64 bytes = script.root.value(QStringLiteral("flood_after_port")).toInteger(); bytes > 0)
            flood(bytes);
    }
    std::free(line);
    script.log("stdin closed");
    return 0;
}
