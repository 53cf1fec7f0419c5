/*
 * Turns tagged messages and variant values into single lines of text and hands each finished line
 * to a replaceable sink, or to standard error when none is set. Levelled messages are formatted
 * first and then take the same path as plain lines, where passwords are stripped before the sink
 * is chosen. The sink is shared by the whole process and guarded by one mutex. Describing a list
 * or map calls back into the general value description, so nested containers work.
 */
#include "core/QVLog.h"

#include "core/URLQV.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaType>

#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hold sinkMutex() while reading or replacing the sink this refers to.
QVLogSink& currentSink() {
    static QVLogSink sink;
    return sink;
}

// The prefix a system log gives each line: date, time, process name, process and thread.
QString systemPrefix() {
    const QString now = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    const QString name =
        QCoreApplication::instance() ? QCoreApplication::applicationName() : QStringLiteral("quenvo");
    return u"%1 %2[%3:%4] "_s.arg(now, name).arg(::getpid()).arg(::gettid());
}

void writeToStandardError(const QString& line) {
    const QByteArray bytes = (systemPrefix() + line + u'\n').toUtf8();
    // The whole line goes out in one call, so lines from several threads do not mix in the middle.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QString describeList(const QVariantList& list) {
    QStringList parts;
    for (const QVariant& item : list)
        parts << QVDescribeValue(item);
    return u"("_s + parts.join(u", "_s) + u')';
}

// Keys come in the map's sorted order, each pair closed by a semicolon and a space: {a = 1; b = 2;
// }. An empty map gives {}.
QString describeMap(const QVariantMap& map) {
    QString text = u"{"_s;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        text += it.key() + u" = "_s + QVDescribeValue(it.value()) + u"; "_s;
    return text + u'}';
}

} // namespace

QVLogSink QVSetLogSink(QVLogSink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

bool QVDebugLogEnabled(QStringView tag) {
    const QString wanted = qEnvironmentVariable("QV_DEBUG").toLower();
    if (wanted.isEmpty())
        return false;
    if (wanted == u"all"_s || wanted == u"1"_s)
        return true;
    // One tag, or several joined by commas ("grid,parser").
    const QString lowered = tag.toString().toLower();
    // Parts are compared untrimmed, so "grid, parser" does not enable "parser".
    for (const QStringView one : QStringView(wanted).split(u',', Qt::SkipEmptyParts))
        if (one == lowered)
            return true;
    return false;
}

void QVLogWithLevel(QStringView level, QStringView tag, const QString& message) {
    // One arg() call fills all three places in a single pass, so a %1 inside the message stays as
    // it is.
    QVLogLine(u"%1 (%2): %3"_s.arg(level, tag, message));
}

void QVLogLine(const QString& text) {
    // A password in an address never reaches a log, whoever formatted the line.
    const QString line = URLQV::textWithoutPasswords(text);
    QVLogSink sink;
    {
        // Only the copy is made under the lock: the mutex is not recursive, and a sink that itself
        // logs or replaces the sink would otherwise deadlock.
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (sink)
        sink(line);
    else
        writeToStandardError(line);
}

QString QVDescribeError(const platform::Error& error) {
    return u"Error Domain=%1 Code=%2 \"%3\""_s.arg(error.domain())
        .arg(error.code())
        .arg(error.localizedDescription());
}

QString QVDescribeValue(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return u"(null)"_s;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? u"1"_s : u"0"_s;
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QByteArray:
        return u"<"_s + QString::fromLatin1(value.toByteArray().toHex()) + u'>';
    case QMetaType::QDateTime:
        // The conversion to UTC is what makes the literal +0000 true.
        return value.toDateTime().toUTC().toString(u"yyyy-MM-dd HH:mm:ss +0000"_s);
    case QMetaType::QUrl:
        return value.toUrl().toString();
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return describeList(value.toList());
    case QMetaType::QVariantMap:
        return describeMap(value.toMap());
    default:
        break;
    }
    // This type has no built-in constant to serve as a case label, so it is compared here.
    if (value.metaType() == QMetaType::fromType<platform::Error>())
        return QVDescribeError(*static_cast<const platform::Error*>(value.constData()));
    if (value.canConvert<QString>())
        return value.toString();
    return u"<%1>"_s.arg(QString::fromLatin1(value.metaType().name()));
}
