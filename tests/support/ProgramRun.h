#pragma once
// Runs a program to its end, as a user runs it from a shell, and keeps what it said.
// One that outlives the bound is killed and counts as unfinished.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qvtest {

struct ProgramRun {
    bool finished = false;
    int status = -1; // the exit status; -1 when it did not exit normally in time
    QByteArray out;
    QByteArray err;
};

inline ProgramRun runProgram(const QString& program, const QStringList& arguments, int timeoutMs = 30000) {
    QProcess process;
    process.start(program, arguments);
    ProgramRun run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    if (run.finished && process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace qvtest
