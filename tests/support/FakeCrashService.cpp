/*
 * Plays a crash-reporting service on a local HTTP server. Each request goes to answer(), which
 * sorts it with kindOf(), hands out a scripted response if one is queued for that kind, and
 * otherwise gives the service's default. Default answers to create and update requests move the
 * application's status on, and the next settings document reflects that. Uploads aren't stored
 * here: they are parsed on demand from the server's record of requests. mutex_ guards the
 * settings, scripts and status that the setters share with answer(). makeTestAuthority() prepares
 * certificates for running the service over TLS.
 */
#include "tests/support/FakeCrashService.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslKey>

#include <map>

namespace qvtest {

namespace {

// Runs in the given folder, so the arguments can use bare file names. A missing tool, a run of
// more than 30 seconds, a crash and a non-zero exit code all count as failure.
bool runOpenssl(const QString& folder, const QStringList& arguments) {
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// An unreadable file gives empty data, which makeTestAuthority() later notices as a null
// certificate or key.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Creates a root certificate of its own and a server certificate signed by it, using the openssl
// command-line tool. If a step fails, the caller gets a default-constructed authority, so valid
// has to be checked before use.
FakeCrashService::TestAuthority FakeCrashService::makeTestAuthority(const QString& folder, const QString& name) {
    QDir().mkpath(folder);
    const QString root = name + QStringLiteral("-root");
    const QString server = name + QStringLiteral("-server");
    QFile extensions(folder + u'/' + server + QStringLiteral(".ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return TestAuthority();
    // TLS clients match the host against these names, and an address needs an IP entry; a DNS
    // entry or the common name alone won't do for 127.0.0.1.
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    // Closing flushes the text to disk, where the signing step below reads it from another
    // process.
    extensions.close();
    // Each step needs the files of the one before, and && stops at the first failure: first the
    // self-signed root, then the server's key and signing request, then the root's signature on
    // that request. With -nodes the keys are left unencrypted, so openssl asks for no passphrase
    // and QSslKey can load them without one.
    const bool made =
        runOpenssl(folder, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=%1 Test Root").arg(name), QStringLiteral("-addext"),
                            QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-keyout"),
                            root + QStringLiteral(".key"), QStringLiteral("-out"), root + QStringLiteral(".pem")}) &&
        runOpenssl(folder, {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                            server + QStringLiteral(".key"), QStringLiteral("-out"), server + QStringLiteral(".csr")}) &&
        runOpenssl(folder, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), server + QStringLiteral(".csr"),
                            QStringLiteral("-CA"), root + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                            root + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                            QStringLiteral("30"), QStringLiteral("-extfile"), server + QStringLiteral(".ext"),
                            QStringLiteral("-out"), server + QStringLiteral(".pem")});
    if (!made)
        return TestAuthority();
    TestAuthority authority;
    authority.root = QSslCertificate(readAll(folder + u'/' + root + QStringLiteral(".pem")), QSsl::Pem);
    const QSslCertificate certificate(readAll(folder + u'/' + server + QStringLiteral(".pem")), QSsl::Pem);
    // The algorithm must be named when a PEM key is loaded, and it has to agree with the rsa:2048
    // used above.
    const QSslKey key(readAll(folder + u'/' + server + QStringLiteral(".key")), QSsl::Rsa, QSsl::Pem);
    authority.server = QSslConfiguration::defaultConfiguration();
    authority.server.setLocalCertificate(certificate);
    authority.server.setPrivateKey(key);
    // On the server side this means that clients aren't asked for a certificate.
    authority.server.setPeerVerifyMode(QSslSocket::VerifyNone);
    // openssl may succeed and a file still fail to load, so validity rests on what was actually
    // parsed.
    authority.valid = !authority.root.isNull() && !certificate.isNull() && !key.isNull();
    return authority;
}

FakeCrashService::FakeCrashService()
    : server_(std::make_unique<ScriptedHttpServer>()) {
    // The responder holds a bare this, which is why the destructor has to take it away again.
    server_->setResponder([this](const ScriptedHttpServer::Request& request) { return answer(request); });
}

FakeCrashService::FakeCrashService(const QSslConfiguration& tls)
    : server_(std::make_unique<ScriptedHttpServer>(tls)) {
    server_->setResponder([this](const ScriptedHttpServer::Request& request) { return answer(request); });
}

FakeCrashService::~FakeCrashService() {
    // Detached before the members are destroyed, so that a late request isn't passed to answer()
    // on an object that is going away.
    server_->setResponder({});
}

void FakeCrashService::setStatus(Status status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

FakeCrashService::Status FakeCrashService::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void FakeCrashService::script(Kind kind, ScriptedHttpServer::Response response) {
    std::lock_guard lock(mutex_);
    // Responses queue up by kind and are used once each, in the order they were added.
    scripts_[kind].push_back(std::move(response));
}

QUrl FakeCrashService::baseUrl() const {
    return server_->baseUrl();
}

QByteArrayList FakeCrashService::methods() const {
    QByteArrayList methods;
    for (const ScriptedHttpServer::Request& request : server_->requests())
        methods.append(request.method);
    return methods;
}

// The settings and beta paths share method and prefix and differ only in their ending. Analytics
// is matched on the path alone; a wrong method is then caught by analyticsHeaderProblems() and
// answered with 400, not 404.
FakeCrashService::Kind FakeCrashService::kindOf(const ScriptedHttpServer::Request& request) {
    const QByteArray path = request.path();
    if (request.method == "GET" && path.startsWith("/spi/v2/platforms/mac/apps/") && path.endsWith("/settings"))
        return Kind::Settings;
    if (request.method == "POST" && path == "/spi/v1/platforms/mac/apps")
        return Kind::Create;
    if (request.method == "PUT" && path.startsWith("/spi/v1/platforms/mac/apps/"))
        return Kind::Update;
    if (path == "/analytics")
        return Kind::Analytics;
    if (request.method == "POST" && path.startsWith("/sdk-api/v1/platforms/mac/apps/") && path.endsWith("/reports"))
        return Kind::Reports;
    if (request.method == "GET" && path.startsWith("/spi/v2/platforms/mac/apps/") && path.endsWith("/beta_update_check"))
        return Kind::Beta;
    return Kind::Other;
}

// Joins the JSON from text pieces, so the analytics map is the one part a caller can shape freely.
// An empty map selects the built-in section instead of writing an empty object.
QByteArray FakeCrashService::settingsDocument(Status status, const QVariantMap& analytics, bool collectAnalytics) {
    const QByteArray app = status == Status::New             ? R"({"status":"new","update_required":false})"
                           : status == Status::UpdateRequired ? R"({"status":"activated","update_required":true})"
                                                              : R"({"status":"activated","update_required":false})";
    const QByteArray section = analytics.isEmpty()
                                   ? QByteArray(R"({"url":"https://127.0.0.1:9/events","sampling_rate":1})")
                                   : QJsonDocument(QJsonObject::fromVariantMap(analytics)).toJson(QJsonDocument::Compact);
    return R"({"settings_version":3,"cache_duration":86400,"app":)" + app +
           R"(,"features":{"collect_reports":true,"collect_logged_exceptions":true,"collect_analytics":)" +
           (collectAnalytics ? "true" : "false") + R"(},"session":{"log_buffer_size":64000},"analytics":)" + section + "}";
}

QByteArray FakeCrashService::currentSettingsDocument() const {
    // status_ is read directly below, because status() would take this same lock again.
    // analyticsURL() takes no lock and can be called here.
    std::lock_guard lock(mutex_);
    QVariantMap analytics = {{QStringLiteral("url"), analyticsURL().toString()},
                             {QStringLiteral("sampling_rate"), 1},
                             {QStringLiteral("max_pending_send_file_count"), 100},
                             {QStringLiteral("track_custom_events"), true},
                             {QStringLiteral("track_predefined_events"), true}};
    // The test's settings are laid over the defaults. A valid value replaces or adds a key, while
    // an invalid QVariant removes it: {"sampling_rate", QVariant()} yields a document without a
    // sampling rate.
    for (auto it = analyticsSettings_.cbegin(); it != analyticsSettings_.cend(); ++it) {
        if (it.value().isValid())
            analytics.insert(it.key(), it.value());
        else
            analytics.remove(it.key());
    }
    return settingsDocument(status_, analytics, collectAnalytics_);
}

QUrl FakeCrashService::analyticsURL() const {
    // The leading slash replaces the whole path of the base URL and keeps its scheme, host and
    // port.
    return server_->baseUrl().resolved(QUrl(QStringLiteral("/analytics")));
}

void FakeCrashService::setAnalyticsSettings(const QVariantMap& analytics) {
    std::lock_guard lock(mutex_);
    analyticsSettings_ = analytics;
}

void FakeCrashService::setCollectAnalytics(bool collect) {
    std::lock_guard lock(mutex_);
    collectAnalytics_ = collect;
}

QList<AnalyticsUpload> FakeCrashService::uploads() const {
    QList<AnalyticsUpload> uploads;
    for (const ScriptedHttpServer::Request& request : server_->requests()) {
        // Sorted by the same function as the answers, and without regard to the outcome, so
        // uploads that were refused with 400 are listed too.
        if (kindOf(request) == Kind::Analytics)
            uploads.append(parseAnalyticsUpload(request));
    }
    return uploads;
}

std::optional<ScriptedHttpServer::Response> FakeCrashService::answer(const ScriptedHttpServer::Request& request) {
    const Kind kind = kindOf(request);
    // Built before the lock is taken, because currentSettingsDocument() locks mutex_ itself and
    // the same thread would otherwise lock it twice.
    const QByteArray settings = kind == Kind::Settings ? currentSettingsDocument() : QByteArray();
    std::lock_guard lock(mutex_);
    // The lookup adds an empty queue for a kind that was never scripted, so even this needs the
    // lock.
    std::deque<ScriptedHttpServer::Response>& scripted = scripts_[kind];
    // A scripted response returns before the switch, so it skips the status change and the header
    // checks. A scripted failure of a create request therefore leaves the application as it was.
    if (!scripted.empty()) {
        ScriptedHttpServer::Response next = std::move(scripted.front());
        scripted.pop_front();
        return next;
    }
    switch (kind) {
    case Kind::Settings:
        return ScriptedHttpServer::Response::withBody(settings, "application/json; charset=utf-8");
    case Kind::Create:
        // From here on the settings document says "activated" with no update required, whichever
        // status the test had set.
        status_ = Status::Activated;
        return ScriptedHttpServer::Response::withBody("{}", "application/json", 201);
    case Kind::Update:
        status_ = Status::Activated;
        return ScriptedHttpServer::Response::withBody("{}", "application/json", 200);
    case Kind::Analytics:
        // The empty key accepts whatever API key the client sent, provided that it sent one.
        if (!analyticsHeaderProblems(request, {}).isEmpty())
            return ScriptedHttpServer::Response::withBody("{}", "application/json", 400);
        return ScriptedHttpServer::Response::withBody("{}", "application/json", 200);
    case Kind::Reports:
        // As the service does: a report without its application's key is refused.
        if (request.header("X-Faultline-API-Key").isEmpty())
            return ScriptedHttpServer::Response::withBody(R"({"error":"missing api key"})", "application/json", 403);
        return ScriptedHttpServer::Response::withBody("{}", "application/json", 202);
    case Kind::Beta:
        // Unlike a scripted response, an answer from setBetaAnswer() isn't used up and serves
        // later checks as well.
        return betaAnswer_ ? *betaAnswer_
                           : ScriptedHttpServer::Response::withBody(
                                 R"({"url":"https://127.0.0.1:9/build.zip","version_string":"0.2.0"})", "application/json");
    case Kind::Other:
        break;
    }
    return ScriptedHttpServer::Response{404, {}, {}, {}, false};
}

void FakeCrashService::setBetaAnswer(ScriptedHttpServer::Response response) {
    std::lock_guard lock(mutex_);
    betaAnswer_ = std::move(response);
}

// The first part with this name that also has a file name is used; plain form fields are passed
// over. Gzip parts come back inflated, so an empty result can mean either a missing file or a
// damaged one.
std::optional<QByteArray> FakeCrashService::ReportUpload::file(const QByteArray& fieldName) const {
    for (const FormField& field : fields) {
        if (field.name != fieldName || field.fileName.isEmpty())
            continue;
        if (field.contentType == "application/x-gzip")
            return gunzip(field.value);
        return field.value;
    }
    return std::nullopt;
}

QByteArrayList FakeCrashService::ReportUpload::fieldNames() const {
    QByteArrayList names;
    for (const FormField& field : fields)
        names.append(field.name);
    return names;
}

FakeCrashService::ReportUpload FakeCrashService::parseReportUpload(const ScriptedHttpServer::Request& request) {
    ReportUpload upload;
    upload.request = request;
    const QByteArray contentType = request.header("Content-Type");
    upload.fields = parseMultipart(request.body, contentType);
    const qsizetype at = contentType.indexOf("boundary=");
    // 9 is the length of "boundary=". Everything after it is taken as the boundary, so it has to
    // be the header's last parameter and unquoted. The closing delimiter at the very end and the
    // matching Content-Length show that the body wasn't cut short.
    upload.complete = at >= 0 && request.body.startsWith("MIME-Version: 1.0\r\n") &&
                      request.body.endsWith("--" + contentType.mid(at + 9) + "--\r\n") &&
                      request.header("Content-Length") == QByteArray::number(request.body.size());
    return upload;
}

QList<FakeCrashService::ReportUpload> FakeCrashService::reportUploads() const {
    QList<ReportUpload> uploads;
    for (const ScriptedHttpServer::Request& request : server_->requests()) {
        if (kindOf(request) == Kind::Reports)
            uploads.append(parseReportUpload(request));
    }
    return uploads;
}

// Returns the parts in body order. A part whose head or end can't be found stops the parsing, and
// the parts before it are still returned. Without a boundary in the content type the list is
// empty.
QList<FakeCrashService::FormField> FakeCrashService::parseMultipart(const QByteArray& body, const QByteArray& contentType) {
    QList<FormField> fields;
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return fields;
    const QByteArray delimiter = "--" + contentType.mid(at + 9);
    // A part begins where the delimiter is followed directly by CR LF. The closing delimiter has
    // "--" there instead, so it never matches and the loop ends.
    qsizetype position = body.indexOf(delimiter + "\r\n");
    while (position >= 0) {
        const qsizetype headStart = position + delimiter.size() + 2;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", headStart);
        if (headEnd < 0)
            break;
        // The CR LF before a delimiter belongs to the delimiter and not to the value, so binary
        // content comes out exact and may itself contain line breaks.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0)
            break;
        FormField field;
        // Splitting at LF leaves a CR on each line, which trimmed() takes off.
        for (const QByteArray& line : body.mid(headStart, headEnd - headStart).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.startsWith("Content-Type: "))
                field.contentType = trimmed.mid(14);
            if (!trimmed.startsWith("Content-Disposition: "))
                continue;
            // 'filename="' also contains 'name="', so the field name must come first on the line.
            // From 'form-data; name="a"; filename="0.log.zip"' this reads "a" and then
            // "0.log.zip"; 6 and 10 are the lengths of the two search texts.
            const qsizetype name = trimmed.indexOf("name=\"");
            field.name = trimmed.mid(name + 6, trimmed.indexOf('"', name + 6) - name - 6);
            const qsizetype file = trimmed.indexOf("filename=\"");
            if (file >= 0)
                field.fileName = trimmed.mid(file + 10, trimmed.indexOf('"', file + 10) - file - 10);
        }
        field.value = body.mid(headEnd + 4, next - headEnd - 4);
        fields.append(field);
        // Steps over the CR LF at next, so the search resumes at the delimiter that ended this
        // part, which may also open the following one.
        position = body.indexOf(delimiter + "\r\n", next + 2);
    }
    return fields;
}

} // namespace qvtest
