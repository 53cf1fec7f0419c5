#pragma once
// A fake of the OpenSubtitles XML-RPC service on 127.0.0.1, over ScriptedHttpServer.
// POST "/xml-rpc" answers "LogIn" (a token, status "200 OK", seconds) and
// "SearchSubtitles" (token checked; rows matched by "MovieHash" and "MovieByteSize",
// or by "IDMovieImdb"/"SeriesIMDBParent" with "SeriesSeason" and "SeriesEpisode", and
// by "SubLanguageID"; boolean false when nothing matches). Requests are parsed by the
// fake's own reader; method, parameters and User-Agent are recorded. Scriptable: a
// fault, an HTTP status, a delay, untyped row values. Any other path serves the files
// added with serveFile() (subtitle links), else 404. Thread-safe.

#include "tests/support/ScriptedHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <memory>

namespace qvtest {

class FakeOpenSubtitlesServer {
public:
    struct Call {
        QString method;
        QVariantList parameters;
        QByteArray userAgent;
    };

    FakeOpenSubtitlesServer();
    ~FakeOpenSubtitlesServer();

    // "http://127.0.0.1:<port>/xml-rpc"
    [[nodiscard]] QUrl endpoint() const;
    [[nodiscard]] QUrl url(const QString& path) const;

    // One answer row: string members such as "SubFormat", "SubLanguageID",
    // "SubDownloadLink", "SubFileName", "MovieReleaseName", "MovieHash", "MovieByteSize",
    // "IDMovieImdb", "SeriesIMDBParent", "SeriesSeason", "SeriesEpisode".
    void addRow(const QVariantMap& row);
    // Serves `body` at `path` (GET).
    void serveFile(const QString& path, const QByteArray& body);

    // Every call answers with a fault struct (faultCode 503, faultString).
    void setFault(bool fault);
    // Every XML-RPC answer gets this HTTP status (0: the normal 200).
    void setHTTPStatus(int status);
    void setDelay(std::chrono::milliseconds delay);
    // Row members written as "<value>text</value>" without a type element.
    void setUntypedValues(bool untyped);
    // "LogIn" answers without a token.
    void setRefuseLogIn(bool refuse);

    [[nodiscard]] QList<Call> calls() const;
    [[nodiscard]] int callCount(const QString& method) const;
    [[nodiscard]] int fileRequestCount() const;
    [[nodiscard]] ScriptedHttpServer& http();

    // The fake's own XML-RPC reading and writing (kept apart from the code under test).
    [[nodiscard]] static std::optional<Call> parseCall(const QByteArray& body);
    [[nodiscard]] static QByteArray responseBody(const QVariant& value, bool untypedStrings = false);

private:
    struct State;
    std::shared_ptr<State> m_state;
    ScriptedHttpServer m_http;
};

} // namespace qvtest
