// Binding values to statements, and turning printf-like formats into parameters.

#include "core/sqdb/SQDatabase.h"

#include "core/sqdb/SQStatement.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace {

int bindText(sqlite3_stmt* handle, int column, QByteArrayView utf8) {
    // data() is never null here, so an empty text binds as empty, not as NULL.
    return sqlite3_bind_text64(handle, column, utf8.data(), sqlite3_uint64(utf8.size()), SQLITE_STATIC,
                               SQLITE_UTF8);
}

int bindBlob(sqlite3_stmt* handle, int column, const QByteArray& bytes) {
    // constData() is never null, so an empty buffer binds as a zero-length blob, not as NULL.
    return sqlite3_bind_blob64(handle, column, bytes.constData(), sqlite3_uint64(bytes.size()),
                               SQLITE_STATIC);
}

QString describe(const QVariant& object) {
    if (object.canConvert<QString>())
        return object.toString();
    QString text;
    QDebug(&text).nospace().noquote() << object;
    return text;
}

// The kinds of value a format specifier takes.
enum class Conversion {
    Object,
    Character,
    CString,
    Int,
    UInt,
    Short,
    UShort,
    LongLong,
    ULongLong,
    Double,
    Float
};

// Reads the specifier after a percent sign at `i`, moving `i` over any extra letters.
std::optional<Conversion> readSpecifier(const QString& sql, qsizetype& i) {
    const auto nextIs = [&](qsizetype at, char16_t c) { return at < sql.size() && sql.at(at) == c; };
    const auto pick = [&](qsizetype at, Conversion signedKind, char16_t signedLetter,
                          Conversion unsignedKind) -> std::optional<Conversion> {
        if (nextIs(at, signedLetter) || nextIs(at, u'u')) {
            const bool isUnsigned = sql.at(at) == u'u';
            i = at;
            return isUnsigned ? unsignedKind : signedKind;
        }
        return std::nullopt;
    };
    switch (sql.at(i).unicode()) {
    case u'@':
        return Conversion::Object;
    case u'c':
        return Conversion::Character;
    case u's':
        return Conversion::CString;
    case u'd':
    case u'D':
    case u'i':
        return Conversion::Int;
    case u'u':
    case u'U':
        return Conversion::UInt;
    case u'f':
        return Conversion::Double;
    case u'g':
        return Conversion::Float;
    case u'h':
        return pick(i + 1, Conversion::Short, u'i', Conversion::UShort);
    case u'q':
        return pick(i + 1, Conversion::LongLong, u'i', Conversion::ULongLong);
    case u'l':
        if (nextIs(i + 1, u'l'))
            return pick(i + 2, Conversion::LongLong, u'd', Conversion::ULongLong);
        return pick(i + 1, Conversion::LongLong, u'd', Conversion::ULongLong);
    default:
        return std::nullopt;
    }
}

QVariant convert(const QVariant& value, Conversion conversion) {
    switch (conversion) {
    case Conversion::Object:
        return value;
    case Conversion::Character:
        if (value.typeId() == QMetaType::QString)
            return value.toString().left(1);
        if (value.typeId() == QMetaType::QChar)
            return QString(value.toChar());
        return QString(QChar(char16_t(value.toInt())));
    case Conversion::CString:
        return value.toString();
    case Conversion::Int:
        return value.toInt();
    case Conversion::UInt:
        return value.toUInt();
    case Conversion::Short:
        return QVariant::fromValue(short(value.toInt()));
    case Conversion::UShort:
        return QVariant::fromValue(ushort(value.toUInt()));
    case Conversion::LongLong:
        return value.toLongLong();
    case Conversion::ULongLong:
        return value.toULongLong();
    case Conversion::Double:
        return value.toDouble();
    case Conversion::Float:
        return float(value.toDouble());
    }
    return value;
}

} // namespace

bool SQDatabase::bindObject(const QVariant& object, int column, SQStatement& statement) {
    sqlite3_stmt* handle = statement.statement();
    const void* data = object.constData();
    int rc = SQLITE_OK;
    switch (object.typeId()) {
    case QMetaType::UnknownType: // an invalid QVariant
    case QMetaType::Nullptr:
        rc = sqlite3_bind_null(handle, column);
        break;
    case QMetaType::QByteArray:
        rc = bindBlob(handle, column, statement.retainBoundBytes(*static_cast<const QByteArray*>(data)));
        break;
    case QMetaType::QString:
        rc = bindText(handle, column, statement.encodeText(column, *static_cast<const QString*>(data)));
        break;
    case QMetaType::QDateTime:
        return bindDate(*static_cast<const QDateTime*>(data), column, statement);
    case QMetaType::Bool:
        rc = sqlite3_bind_int(handle, column, *static_cast<const bool*>(data) ? 1 : 0);
        break;
    case QMetaType::Char:
        rc = sqlite3_bind_int(handle, column, *static_cast<const char*>(data));
        break;
    case QMetaType::SChar:
        rc = sqlite3_bind_int(handle, column, *static_cast<const signed char*>(data));
        break;
    case QMetaType::UChar:
        rc = sqlite3_bind_int(handle, column, *static_cast<const uchar*>(data));
        break;
    case QMetaType::Short:
        rc = sqlite3_bind_int(handle, column, *static_cast<const short*>(data));
        break;
    case QMetaType::UShort:
        rc = sqlite3_bind_int(handle, column, *static_cast<const ushort*>(data));
        break;
    case QMetaType::Int:
        rc = sqlite3_bind_int(handle, column, *static_cast<const int*>(data));
        break;
    case QMetaType::UInt:
        rc = sqlite3_bind_int64(handle, column, *static_cast<const uint*>(data));
        break;
    case QMetaType::Long:
        rc = sqlite3_bind_int64(handle, column, *static_cast<const long*>(data));
        break;
    case QMetaType::LongLong:
        rc = sqlite3_bind_int64(handle, column, *static_cast<const qlonglong*>(data));
        break;
    case QMetaType::ULong:
        rc = sqlite3_bind_int64(handle, column, sqlite3_int64(*static_cast<const ulong*>(data)));
        break;
    case QMetaType::ULongLong:
        rc = sqlite3_bind_int64(handle, column, sqlite3_int64(*static_cast<const qulonglong*>(data)));
        break;
    case QMetaType::Float:
        rc = sqlite3_bind_double(handle, column, double(*static_cast<const float*>(data)));
        break;
    case QMetaType::Double:
        rc = sqlite3_bind_double(handle, column, *static_cast<const double*>(data));
        break;
    default:
        if (object.isNull()) // a null pointer of some pointer type
            return sqlite3_bind_null(handle, column) == SQLITE_OK;
        return bindObject(describe(object), column, statement);
    }
    return rc == SQLITE_OK;
}

bool SQDatabase::bindDate(const QDateTime& date, int column, SQStatement& statement) {
    if (!date.isValid())
        return sqlite3_bind_null(statement.statement(), column) == SQLITE_OK;
    if (m_dateFormat)
        return bindObject(m_dateFormat->stringFromDate(date), column, statement);
    return sqlite3_bind_double(statement.statement(), column, double(date.toMSecsSinceEpoch()) / 1000.0) ==
           SQLITE_OK;
}

void SQDatabase::extractSQL(const QString& sql, const QVariantList& argumentsList, QString& intoString,
                            QVariantList& arguments) {
    qsizetype nextArgument = 0;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        if (sql.at(i) != u'%') {
            intoString += sql.at(i);
            continue;
        }
        if (++i == sql.size())
            break;
        const std::optional<Conversion> conversion = readSpecifier(sql, i);
        if (!conversion) {
            intoString += sql.at(i);
            continue;
        }
        const bool hasArgument = nextArgument < argumentsList.size();
        const QVariant value = hasArgument ? argumentsList.at(nextArgument++) : QVariant();
        if (!hasArgument || (*conversion == Conversion::Object && value.isNull())) {
            intoString += u"NULL"_s;
            continue;
        }
        intoString += u'?';
        arguments.append(convert(value, *conversion));
    }
}
