/*
 * Loads the fake's JSON script and appends lines to its log, both in the one folder that load()
 * remembers.
 */
#include "FakeScript.h"

#include <QFile>
#include <QJsonDocument>

#include <mutex>

FakeScript FakeScript::load(const QString& folder) {
    FakeScript script;
    script.folder = folder;
    QFile file(folder + QStringLiteral("/qvserver-script.json"));
    if (file.open(QIODevice::ReadOnly))
        script.root = QJsonDocument::fromJson(file.readAll()).object();
    return script;
}

void FakeScript::log(const QByteArray& line) const {
    static std::mutex mutex;
    // Static because each connection holds its own FakeScript, yet all write to one log.
    std::lock_guard lock(mutex);
    QFile file(folder + QStringLiteral("/qvserver.log"));
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}
