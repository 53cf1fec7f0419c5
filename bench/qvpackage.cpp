// qvpackage: packages one report directory as the reports controller does (every file
// compressed with gzip beside itself, then one multipart file in a prepared folder), and
// prints the time it took. For bench/crash-packaging.sh.
//
//   qvpackage REPORT_DIR STORE_ROOT   (the package goes to STORE_ROOT/v3/prepared)
//
// Prints "package<TAB>milliseconds<TAB>bytes"; ends with status 1 and its error when the
// report cannot be opened or packaged.

#include "crashsdk/reports/FLTFileManager.h"
#include "crashsdk/reports/FLTInternalReport.h"
#include "crashsdk/reports/FLTPackageReportOperation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvpackage REPORT_DIR STORE_ROOT\n");
        return 1;
    }
    const QString reportPath = QString::fromLocal8Bit(argv[1]);
    const auto files = std::make_shared<FLTFileManager>(QString::fromLocal8Bit(argv[2]));
    if (!files->prepareForNewLaunch()) {
        std::fprintf(stderr, "qvpackage: cannot make the store at %s\n", argv[2]);
        return 1;
    }
    const auto report = FLTInternalReport::reportWithPath(reportPath);
    if (!report) {
        std::fprintf(stderr, "qvpackage: no report at %s\n", argv[1]);
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    FLTPackageReportOperation operation(report, files);
    operation.start();
    const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
    if (!operation.finalPath()) {
        std::fprintf(stderr, "qvpackage: packaging failed\n");
        return 1;
    }
    std::printf("package\t%.3f\t%lld\n", milliseconds, static_cast<long long>(QFileInfo(*operation.finalPath()).size()));
    return 0;
}
