/*
 * Speaks XML-RPC over HTTP, answering log-ins and subtitle searches from rows held in memory and
 * serving files to GET requests. A POST body is parsed into a Call, recorded, turned into a
 * QVariant answer by the state, and written back as XML. One State object holds the rows, files,
 * issued tokens, recorded calls and scripted switches, and its mutex is taken both by the
 * responder and by the accessors a test uses. A client has to log in before it searches, because a
 * search must carry a token issued earlier.
 */
#include "tests/support/FakeOpenSubtitlesServer.h"

#include <QHash>
#include <QMutex>
#include <QXmlStreamReader>

namespace qvtest {
namespace {

// The ampersand has to go first: replaced last, it would also hit the entities just written,
// turning "<" into "&amp;lt;" instead of "&lt;".
QString escaped(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("&"), QStringLiteral("&amp;"));
    out.replace(QStringLiteral("<"), QStringLiteral("&lt;"));
    out.replace(QStringLiteral(">"), QStringLiteral("&gt;"));
    return out;
}

// Writes a value as a <value> element, calling itself for list entries and map members. The
// untyped flag travels down the whole tree but changes only the default branch: strings lose their
// <string> element, while numbers, booleans, arrays and structs keep theirs.
void writeValue(const QVariant& value, bool untyped, QString& out) {
    out += QStringLiteral("<value>");
    switch (value.typeId()) {
    case QMetaType::Bool:
        out += QStringLiteral("<boolean>%1</boolean>").arg(value.toBool() ? 1 : 0);
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        out += QStringLiteral("<int>%1</int>").arg(value.toLongLong());
        break;
    case QMetaType::Double:
        out += QStringLiteral("<double>%1</double>").arg(value.toDouble());
        break;
    case QMetaType::QVariantList:
        out += QStringLiteral("<array><data>");
        for (const QVariant& entry : value.toList())
            writeValue(entry, untyped, out);
        out += QStringLiteral("</data></array>");
        break;
    case QMetaType::QVariantMap: {
        out += QStringLiteral("<struct>");
        const QVariantMap map = value.toMap();
        // QVariantMap iterates in key order, so members come out sorted by name, not in the order
        // a test listed them.
        for (auto it = map.begin(); it != map.end(); ++it) {
            out += QStringLiteral("<member><name>%1</name>").arg(escaped(it.key()));
            writeValue(it.value(), untyped, out);
            out += QStringLiteral("</member>");
        }
        out += QStringLiteral("</struct>");
        break;
    }
    default:
        out += untyped ? escaped(value.toString()) : QStringLiteral("<string>%1</string>").arg(escaped(value.toString()));
    }
    out += QStringLiteral("</value>");
}

// Reads one <value> element whose start tag was just read.
QVariant readValue(QXmlStreamReader& xml) {
    QVariant result = QString();
    // readNextStartElement() returns false at the end tag of the current element, so this loop
    // leaves the reader just past </value>. The callers' loops rely on that to find the next
    // sibling.
    while (xml.readNextStartElement()) {
        const QStringView type = xml.name();
        if (type == u"string") {
            result = xml.readElementText();
        } else if (type == u"int" || type == u"i4") {
            // Integers are read as qlonglong, and text that is not a number becomes 0.
            result = xml.readElementText().trimmed().toLongLong();
        } else if (type == u"boolean") {
            result = xml.readElementText().trimmed() == QStringLiteral("1");
        } else if (type == u"double") {
            result = xml.readElementText().trimmed().toDouble();
        } else if (type == u"array") {
            QVariantList list;
            while (xml.readNextStartElement()) { // <data>
                while (xml.readNextStartElement())
                    list.append(readValue(xml));
            }
            result = list;
        } else if (type == u"struct") {
            QVariantMap map;
            while (xml.readNextStartElement()) { // <member>
                QString name;
                QVariant member;
                // Name and value may come in either order, and any element other than <name> is
                // read as the value. If a struct repeats a name, the later member replaces the
                // earlier one.
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"name")
                        name = xml.readElementText();
                    else
                        member = readValue(xml);
                }
                map.insert(name, member);
            }
            result = map;
        } else {
            xml.skipCurrentElement();
        }
    }
    return result;
}

// The "faultCode" key is what makes responseBody() wrap this map in <fault> instead of <params>.
QVariantMap faultStruct() {
    return {{QStringLiteral("faultCode"), qint64(503)},
            {QStringLiteral("faultString"), QStringLiteral("Service Unavailable")}};
}

// Decides whether one row answers one search query. The language filter applies first. After it a
// query with "moviehash" is settled by hash and size alone, and any other query needs an "imdbid",
// so a query with neither matches nothing.
bool rowMatches(const QVariantMap& row, const QVariantMap& query) {
    const QString languages = query.value(QStringLiteral("sublanguageid")).toString();
    // The languages are a comma-separated list: "eng,ger" accepts a row whose "SubLanguageID" is
    // "eng" or "ger". An empty or absent list accepts every language.
    if (!languages.isEmpty() &&
        !languages.split(QLatin1Char(',')).contains(row.value(QStringLiteral("SubLanguageID")).toString()))
        return false;
    if (query.contains(QStringLiteral("moviehash")))
        return row.value(QStringLiteral("MovieHash")) == query.value(QStringLiteral("moviehash")) &&
               row.value(QStringLiteral("MovieByteSize")) == query.value(QStringLiteral("moviebytesize"));
    if (!query.contains(QStringLiteral("imdbid")))
        return false;
    const QString id = query.value(QStringLiteral("imdbid")).toString();
    // A row that has "SeriesIMDBParent" is matched by that id, and its own "IDMovieImdb" is then
    // ignored.
    const QString rowId = row.value(row.contains(QStringLiteral("SeriesIMDBParent")) ? QStringLiteral("SeriesIMDBParent")
                                                                                     : QStringLiteral("IDMovieImdb"))
                              .toString();
    // Ids are compared as numbers so that leading zeros do not matter: "0133093" matches "133093".
    // Text that is not a number counts as 0.
    if (rowId.toLongLong() != id.toLongLong())
        return false;
    for (const auto& [queryKey, rowKey] : {std::pair{QStringLiteral("season"), QStringLiteral("SeriesSeason")},
                                          std::pair{QStringLiteral("episode"), QStringLiteral("SeriesEpisode")}}) {
        // Season and episode restrict the match only when the query names them. They are compared
        // as text, so 1 sent as <int> matches "1" but "01" does not.
        if (query.contains(queryKey) && row.value(rowKey).toString() != query.value(queryKey).toString())
            return false;
    }
    return true;
}

} // namespace

// Shared by the server object and its responder through a shared_ptr. The mutex guards every other
// field.
struct FakeOpenSubtitlesServer::State {
    mutable QMutex mutex;
    QList<QVariantMap> rows;
    QHash<QString, QByteArray> files;
    QStringList tokens;
    QList<Call> calls;
    int fileRequests = 0;
    bool fault = false;
    int status = 0;
    std::chrono::milliseconds delay{0};
    bool untyped = false;
    bool refuseLogIn = false;

    // Builds the answer to one call without locking, so the caller must already hold the mutex;
    // QMutex is not recursive and locking here again would deadlock. A scripted fault comes before
    // everything else, including a refused log-in, and a method other than the two known ones also
    // gets the fault.
    QVariant answer(const Call& call) {
        if (fault)
            return faultStruct();
        if (call.method == QStringLiteral("LogIn")) {
            if (refuseLogIn)
                return QVariantMap{{QStringLiteral("status"), QStringLiteral("401 Unauthorized")}};
            // Tokens are numbered from the count issued so far, "token-1", then "token-2". None is
            // ever removed, so earlier tokens stay good after a new log-in.
            const QString token = QStringLiteral("token-%1").arg(tokens.size() + 1);
            tokens.append(token);
            return QVariantMap{{QStringLiteral("token"), token},
                               {QStringLiteral("status"), QStringLiteral("200 OK")},
                               {QStringLiteral("seconds"), 0.01}};
        }
        if (call.method != QStringLiteral("SearchSubtitles"))
            return faultStruct();
        // The first parameter must be a token issued by this object. Otherwise the refusal is
        // carried in the "status" member of a normal answer, not as a fault.
        if (call.parameters.isEmpty() || !tokens.contains(call.parameters.first().toString()))
            return QVariantMap{{QStringLiteral("status"), QStringLiteral("401 Unauthorized")},
                               {QStringLiteral("data"), false}};
        QVariantList data;
        // If the second parameter is absent or is not a list, there are no queries, so no row
        // matches.
        const QVariantList queries = call.parameters.value(1).toList();
        // Rows form the outer loop and the inner one stops at the first match, so a row that
        // satisfies two queries is returned once. Results follow the order in which rows were
        // added, not the order of the queries.
        for (const QVariantMap& row : rows) {
            for (const QVariant& query : queries) {
                if (rowMatches(row, query.toMap())) {
                    data.append(row);
                    break;
                }
            }
        }
        return QVariantMap{{QStringLiteral("status"), QStringLiteral("200 OK")},
                           {QStringLiteral("data"), data.isEmpty() ? QVariant(false) : QVariant(data)},
                           {QStringLiteral("seconds"), 0.02}};
    }
};

FakeOpenSubtitlesServer::FakeOpenSubtitlesServer() : m_state(std::make_shared<State>()) {
    // The responder captures the shared state rather than the server object, which keeps the state
    // alive as long as the responder exists. It holds the mutex for the whole request, so a test's
    // change takes effect between requests, never halfway through one.
    m_http.setResponder([state = m_state](const ScriptedHttpServer::Request& request)
                            -> std::optional<ScriptedHttpServer::Response> {
        QMutexLocker lock(&state->mutex);
        if (request.method == "GET") {
            // Counted before the lookup, so GET requests that end in a 404 are included.
            ++state->fileRequests;
            const auto file = state->files.constFind(QString::fromUtf8(request.path()));
            if (file == state->files.constEnd())
                return ScriptedHttpServer::Response::withBody("not found", "text/plain", 404);
            // The scripted fault, status and delay do not apply to files.
            return ScriptedHttpServer::Response::withBody(*file, "application/octet-stream");
        }
        if (request.method != "POST" || request.path() != "/xml-rpc")
            return ScriptedHttpServer::Response::withBody("not found", "text/plain", 404);
        std::optional<Call> call = parseCall(request.body);
        if (!call)
            return ScriptedHttpServer::Response::withBody("bad request", "text/plain", 400);
        call->userAgent = request.header("User-Agent");
        // Recorded before the answer is chosen, so refused and faulted calls are counted too. A
        // body that could not be parsed has already been answered with 400 and leaves no record.
        state->calls.append(*call);
        // Untyped writing is limited to searches, so the log-in token keeps its <string> element.
        // A scripted HTTP status changes the status code alone; the body is still the full XML
        // answer.
        ScriptedHttpServer::Response response = ScriptedHttpServer::Response::withBody(
            responseBody(state->answer(*call), state->untyped && call->method == QStringLiteral("SearchSubtitles")), "text/xml", state->status ? state->status : 200);
        // The delay is handed over with the response rather than waited out here, so the mutex is
        // not held for it.
        response.delay = state->delay;
        return response;
    });
}

FakeOpenSubtitlesServer::~FakeOpenSubtitlesServer() = default;

QUrl FakeOpenSubtitlesServer::endpoint() const { return m_http.url(QStringLiteral("/xml-rpc")); }

QUrl FakeOpenSubtitlesServer::url(const QString& path) const { return m_http.url(path); }

void FakeOpenSubtitlesServer::addRow(const QVariantMap& row) {
    QMutexLocker lock(&m_state->mutex);
    m_state->rows.append(row);
}

void FakeOpenSubtitlesServer::serveFile(const QString& path, const QByteArray& body) {
    QMutexLocker lock(&m_state->mutex);
    m_state->files.insert(path, body);
}

void FakeOpenSubtitlesServer::setFault(bool fault) {
    QMutexLocker lock(&m_state->mutex);
    m_state->fault = fault;
}

void FakeOpenSubtitlesServer::setHTTPStatus(int status) {
    QMutexLocker lock(&m_state->mutex);
    m_state->status = status;
}

void FakeOpenSubtitlesServer::setDelay(std::chrono::milliseconds delay) {
    QMutexLocker lock(&m_state->mutex);
    m_state->delay = delay;
}

void FakeOpenSubtitlesServer::setUntypedValues(bool untyped) {
    QMutexLocker lock(&m_state->mutex);
    m_state->untyped = untyped;
}

void FakeOpenSubtitlesServer::setRefuseLogIn(bool refuse) {
    QMutexLocker lock(&m_state->mutex);
    m_state->refuseLogIn = refuse;
}

QList<FakeOpenSubtitlesServer::Call> FakeOpenSubtitlesServer::calls() const {
    QMutexLocker lock(&m_state->mutex);
    // Returns a snapshot taken under the lock; calls that arrive later do not appear in it.
    return m_state->calls;
}

int FakeOpenSubtitlesServer::callCount(const QString& method) const {
    QMutexLocker lock(&m_state->mutex);
    return int(std::count_if(m_state->calls.begin(), m_state->calls.end(),
                             [&method](const Call& call) { return call.method == method; }));
}

int FakeOpenSubtitlesServer::fileRequestCount() const {
    QMutexLocker lock(&m_state->mutex);
    return m_state->fileRequests;
}

ScriptedHttpServer& FakeOpenSubtitlesServer::http() { return m_http; }

// Reads a <methodCall> document into method and parameters, leaving the User-Agent for the
// responder to fill in. Unknown elements are skipped, but another root element gives nothing.
std::optional<FakeOpenSubtitlesServer::Call> FakeOpenSubtitlesServer::parseCall(const QByteArray& body) {
    QXmlStreamReader xml(body);
    Call call;
    if (!xml.readNextStartElement() || xml.name() != u"methodCall")
        return std::nullopt;
    while (xml.readNextStartElement()) {
        if (xml.name() == u"methodName") {
            call.method = xml.readElementText();
        } else if (xml.name() == u"params") {
            while (xml.readNextStartElement()) { // <param>
                while (xml.readNextStartElement())
                    call.parameters.append(readValue(xml));
            }
        } else {
            xml.skipCurrentElement();
        }
    }
    // An XML error makes the reading loops stop as if the elements had ended, so a cut-off body
    // would look like a shorter call. This check discards such a partial result.
    if (xml.hasError())
        return std::nullopt;
    return call;
}

// Wraps a value as a complete <methodResponse> document, encoded as UTF-8 to agree with its XML
// declaration.
QByteArray FakeOpenSubtitlesServer::responseBody(const QVariant& value, bool untypedStrings) {
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<methodResponse>");
    // A fault is recognised by its shape: a map with "faultCode" at the top level. The same key
    // deeper down, such as in a row, has no effect.
    const bool fault = value.typeId() == QMetaType::QVariantMap && value.toMap().contains(QStringLiteral("faultCode"));
    out += fault ? QStringLiteral("<fault>") : QStringLiteral("<params><param>");
    writeValue(value, untypedStrings, out);
    out += fault ? QStringLiteral("</fault>") : QStringLiteral("</param></params>");
    out += QStringLiteral("</methodResponse>\n");
    return out.toUtf8();
}

} // namespace qvtest
