// fake-crash-service: the crash-reporting service fake as a program, for scripts that run
// the application against it (bench/crashkit-screenshots.sh).
//
//   fake-crash-service [--status new|activated|update_required] [--icon-out FILE]
//
// Prints "port<TAB>N" once listening on 127.0.0.1, then one line per request
// ("METHOD<TAB>TARGET"), and writes the icon of the first create or update it receives
// to FILE. Runs until it is killed.

#include "tests/support/FakeCrashService.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qvtest::FakeCrashService service;
    QString iconOut;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--status") == 0) {
            const QByteArray status = argv[i + 1];
            service.setStatus(status == "activated"         ? qvtest::FakeCrashService::Status::Activated
                              : status == "update_required" ? qvtest::FakeCrashService::Status::UpdateRequired
                                                            : qvtest::FakeCrashService::Status::New);
        } else if (std::strcmp(argv[i], "--icon-out") == 0) {
            iconOut = QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    std::printf("port\t%d\n", service.server().port());
    std::fflush(stdout);
    int reported = 0;
    bool iconWritten = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QList<qvtest::ScriptedHttpServer::Request> requests = service.requests();
        for (; reported < requests.size(); ++reported) {
            const auto& request = requests[reported];
            std::printf("%s\t%s\n", request.method.constData(), request.target.constData());
            std::fflush(stdout);
            if (iconWritten || iconOut.isEmpty())
                continue;
            for (const auto& field : qvtest::FakeCrashService::parseMultipart(request.body, request.header("Content-Type"))) {
                if (field.name != "app[icon][data]")
                    continue;
                QFile icon(iconOut);
                iconWritten = icon.open(QIODevice::WriteOnly) && icon.write(field.value) == field.value.size();
            }
        }
    });
    poll.start(50);
    return QCoreApplication::exec();
}
