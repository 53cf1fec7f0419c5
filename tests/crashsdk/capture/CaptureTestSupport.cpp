#include "CaptureTestSupport.h"

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTQueues.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace capturetest {

QString reportDirectory() {
    static const QString directory = [] {
        static QTemporaryDir temporary;
        const QByteArray path = temporary.path().toUtf8();
        static FLTContextInitData config;
        config.reportPath = strdup(path.constData());
        config.reportIdentifier = "test";
        config.maxCustomExceptions = 3;
        config.logBufferSize = 2 * 1024 * 1024;
        FLTContextInitialize(&config);
        // The tests read the image table and the metadata record: both are written
        // after the handlers are in place, on the kit's queue.
        FLTContextWaitUntilSetUp(std::chrono::seconds(10));
        return temporary.path();
    }();
    return directory;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sdkLog() {
    return readAll(reportDirectory() + QStringLiteral("/sdk.log"));
}

void drainQueues() {
    for (int i = 0; i < 2; ++i) {
        FLTLoggingQueue().sync([] {});
        FLTBinaryImagesQueue().sync([] {});
    }
}

} // namespace capturetest
