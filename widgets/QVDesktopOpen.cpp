/*
 * Runs the opener as a child process without waiting and turns its two possible endings, an exit
 * or a failed start, into one answer through `done`.
 */
#include "widgets/QVDesktopOpen.h"

#include <QCoreApplication>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace QVDesktopOpen {

void openWithDesktop(const QString& target, std::function<void(bool opened)> done) {
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(opener, &QProcess::finished, opener, [opener, done](int code, QProcess::ExitStatus status) {
        opener->deleteLater();
        if (done)
            done(status == QProcess::NormalExit && code == 0);
    });
    // A process that never started emits no finished signal, so that case is answered here; a
    // crash emits both signals and is left to the handler above.
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // the exit that follows tells
        opener->deleteLater();
        if (done)
            done(false);
    });
    opener->start(u"xdg-open"_s, {target});
}

} // namespace QVDesktopOpen
