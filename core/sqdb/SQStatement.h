#pragma once
// One prepared SQLite statement with its query text and use count. It keeps the
// texts and blobs bound to it alive until new values are bound or it is closed,
// because SQLite reads them in place. Used on the thread of its connection; not
// thread-safe.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringEncoder>

#include <sqlite3.h>

#include <vector>

class SQStatement {
public:
    explicit SQStatement(sqlite3_stmt* statement = nullptr, QString query = {});
    ~SQStatement(); // closes
    SQStatement(const SQStatement&) = delete;
    SQStatement& operator=(const SQStatement&) = delete;

    // Finalizes the handle, drops it and clears the in-use mark. Answers SQLite's code.
    int close();
    // Resets the handle for another run and clears the in-use mark. Answers SQLite's code.
    int reset();

    sqlite3_stmt* statement() const { return m_statement; }
    void setStatement(sqlite3_stmt* statement) { m_statement = statement; }
    const QString& query() const { return m_query; }
    void setQuery(const QString& query) { m_query = query; }
    qint64 useCount() const { return m_useCount; }
    void setUseCount(qint64 useCount) { m_useCount = useCount; }
    bool inUse() const { return m_inUse; }
    void setInUse(bool inUse) { m_inUse = inUse; }

    // Keeps `bytes` (a bound text or blob) alive until releaseBoundBytes() or close().
    // Answers the kept bytes, whose data pointer stays valid while they are kept.
    const QByteArray& retainBoundBytes(QByteArray bytes) {
        return m_boundBytes.emplace_back(std::move(bytes));
    }
    // Encodes `text` as UTF-8 into the buffer of parameter `index` (from 1), which is
    // reused from one run to the next; the bytes stay valid until that parameter is
    // encoded again or the statement is closed.
    QByteArrayView encodeText(int index, QStringView text);
    // Lets go of the bound blobs (and of unusually large text buffers); called before
    // binding new values.
    void releaseBoundBytes();

    QString description() const;

private:
    sqlite3_stmt* m_statement = nullptr;
    QString m_query;
    qint64 m_useCount = 0;
    bool m_inUse = false;
    std::vector<QByteArray> m_boundBytes;
    std::vector<QByteArray> m_textBuffers;
    bool m_hasLargeTextBuffer = false;
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
};
