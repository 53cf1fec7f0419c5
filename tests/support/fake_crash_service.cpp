// fake-crash-service: the crash-reporting service fake as a program, for scripts that run
// the application against it (bench/crashkit-screenshots.sh).
//
//   fake-crash-service [--status new|activated|update_required] [--icon-out FILE]
//                      [--reports-out DIR] [--headers yes] [--analytics-status CODE]
//
// Prints "port<TAB>N" once listening on 127.0.0.1, then one line per request
// ("METHOD<TAB>TARGET", followed with --headers by one "header<TAB>NAME: VALUE" line per
// header, as received), writes the icon of the first create or update it receives to
// FILE, and the parts of each crash report upload (inflated) to DIR/<upload number>/.
// --analytics-status answers every analytics upload with that HTTP status.
// Runs until it is killed.

#include "tests/support/FakeCrashService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each file part of an upload, inflated, under its field name (value parts as they are).
void writeReportParts(const qvtest::FakeCrashService::ReportUpload& upload, const QString& folder) {
    QDir().mkpath(folder);
    for (const auto& field : upload.fields) {
        if (field.name.contains('/') || field.name.startsWith('.'))
            continue;
        QFile part(folder + u'/' + QString::fromUtf8(field.name));
        if (part.open(QIODevice::WriteOnly))
            part.write(field.fileName.isEmpty() ? field.value : upload.file(field.name).value_or(QByteArray()));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qvtest::FakeCrashService service;
    QString iconOut;
    QString reportsOut;
    bool headers = false;
    int reportUploads = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--status") == 0) {
            const QByteArray status = argv[i + 1];
            service.setStatus(status == "activated"         ? qvtest::FakeCrashService::Status::Activated
                              : status == "update_required" ? qvtest::FakeCrashService::Status::UpdateRequired
                                                            : qvtest::FakeCrashService::Status::New);
        } else if (std::strcmp(argv[i], "--icon-out") == 0) {
            iconOut = QString::fromLocal8Bit(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--reports-out") == 0) {
            reportsOut = QString::fromLocal8Bit(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--headers") == 0) {
            headers = std::strcmp(argv[i + 1], "yes") == 0;
        } else if (std::strcmp(argv[i], "--analytics-status") == 0) {
            for (int n = 0; n < 1000; ++n)
                service.script(qvtest::FakeCrashService::Kind::Analytics,
                               qvtest::ScriptedHttpServer::Response::withBody("{}", "application/json", std::atoi(argv[i + 1])));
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
            for (const auto& [name, value] : request.headers) {
                if (headers)
                    std::printf("header\t%s: %s\n", name.constData(), value.constData());
            }
            std::fflush(stdout);
            if (!reportsOut.isEmpty() && qvtest::FakeCrashService::kindOf(request) == qvtest::FakeCrashService::Kind::Reports)
                writeReportParts(qvtest::FakeCrashService::parseReportUpload(request),
                                 reportsOut + u'/' + QString::number(++reportUploads));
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
