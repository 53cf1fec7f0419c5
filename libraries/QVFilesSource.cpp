#include "libraries/QVFilesSource.h"

#include <QSet>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// The name without its extension: up to the last ".", unless the name begins with it.
QString withoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

} // namespace

bool QVFilesSource::shouldIgnoreFileWithPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return shouldIgnoreFileWithBaseName(slash < 0 ? path : path.mid(slash + 1));
}

bool QVFilesSource::shouldIgnoreFileWithBaseName(const QString& name) {
    // Never destroyed: a walk on a worker thread may read them while the process exits.
    static const auto& ignoredNames = *new const QSet<QString>{u"sample"_s, u"ETRG"_s, u"(sample)"_s};
    static const auto& ignoredPrefixes = *new const QStringList{u"sample-"_s};
    const QString stem = withoutExtension(name);
    if (ignoredNames.contains(stem))
        return true;
    const QString lower = stem.toLower();
    for (const QString& prefix : ignoredPrefixes) {
        if (lower.startsWith(prefix) && lower.size() > prefix.size())
            return true;
    }
    return false;
}
