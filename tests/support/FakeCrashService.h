#pragma once
// The crash-reporting service, faked on 127.0.0.1 over ScriptedHttpServer, speaking the
// kit's wire format: the settings GET ("/spi/v2/platforms/mac/apps/<id>/settings"), which
// answers with the application's status ("new", "activated" or "update_required"), and the
// application's create (POST "/spi/v1/platforms/mac/apps") and update (PUT
// "/spi/v1/platforms/mac/apps/<id>"), whose multipart forms it parses. A create that
// succeeds makes the application "activated". Answers can be scripted per kind (status,
// Retry-After, delay, Content-Type) ahead of the normal ones.
//
// The settings name the fake's own analytics endpoint (POST "/analytics") as "analytics" →
// "url". It answers 400 to an upload whose headers are not the analytics kit's, 200
// otherwise; uploads() splits each body and inflates its logs (FakeAnalyticsUploads.h).
//
// In TLS mode it serves HTTPS with a certificate for 127.0.0.1 signed by a test root that
// the openssl command line makes at run time (makeTestAuthority).
//
// Crash report uploads without an "X-Faultline-API-Key" are refused with 403, as the
// service refuses them.
//
// Thread-safe: the server answers on its own thread.

#include "tests/support/FakeAnalyticsUploads.h"
#include "tests/support/ScriptedHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <mutex>

namespace qvtest {

class FakeCrashService {
public:
    enum class Status { New, Activated, UpdateRequired };
    enum class Kind { Settings, Create, Update, Analytics, Reports, Beta, Other };

    struct FormField {
        QByteArray name;
        QByteArray fileName;    // file parts only
        QByteArray contentType; // as the part gives it
        QByteArray value;
    };

    // One crash report upload (POST ".../sdk-api/v1/platforms/mac/apps/<id>/reports"): its
    // fields in order, file parts inflated when they are gzip, and whether the body is one
    // whole multipart document (the "MIME-Version" line first, the closing boundary last).
    struct ReportUpload {
        ScriptedHttpServer::Request request;
        QList<FormField> fields;
        bool complete = false;
        // The inflated content of the file part of that field name, or nothing.
        [[nodiscard]] std::optional<QByteArray> file(const QByteArray& fieldName) const;
        [[nodiscard]] QByteArrayList fieldNames() const;
    };

    // A root and a server certificate for 127.0.0.1 signed by it, made in `folder` by openssl.
    struct TestAuthority {
        QSslCertificate root;
        QSslConfiguration server; // the server's certificate, chain and key
        bool valid = false;
    };
    static TestAuthority makeTestAuthority(const QString& folder, const QString& name);

    FakeCrashService();
    explicit FakeCrashService(const QSslConfiguration& tls);
    ~FakeCrashService();

    void setStatus(Status status);
    [[nodiscard]] Status status() const;
    // The next answer of that kind is this one (in the order scripted), then the normal ones.
    void script(Kind kind, ScriptedHttpServer::Response response);

    [[nodiscard]] QUrl baseUrl() const;
    [[nodiscard]] ScriptedHttpServer& server() { return *server_; }
    [[nodiscard]] QList<ScriptedHttpServer::Request> requests() const { return server_->requests(); }
    // "GET", "POST", "PUT" in the order received.
    [[nodiscard]] QByteArrayList methods() const;
    [[nodiscard]] static Kind kindOf(const ScriptedHttpServer::Request& request);

    // The settings document for a status, with this "analytics" section (none: a default).
    [[nodiscard]] static QByteArray settingsDocument(Status status, const QVariantMap& analytics = {},
                                                     bool collectAnalytics = true);
    // The document this fake serves now.
    [[nodiscard]] QByteArray currentSettingsDocument() const;

    // Analytics: the endpoint, the settings' section (laid over the defaults: this fake's
    // URL, sampling 1, at most 100 pending files, both kinds of event tracked; an invalid
    // value removes a key) and the "collect_analytics" switch. Uploads so far, parsed.
    [[nodiscard]] QUrl analyticsURL() const;
    void setAnalyticsSettings(const QVariantMap& analytics);
    void setCollectAnalytics(bool collect);
    [[nodiscard]] QList<AnalyticsUpload> uploads() const;
    // Crash report uploads so far, parsed (a dropped or scripted answer counts too).
    [[nodiscard]] QList<ReportUpload> reportUploads() const;
    [[nodiscard]] static ReportUpload parseReportUpload(const ScriptedHttpServer::Request& request);
    // The beta check's answer (default: a build at a closed local port, version "0.2.0").
    void setBetaAnswer(ScriptedHttpServer::Response response);

    // The fields of a multipart/form-data body after its "MIME-Version" line.
    [[nodiscard]] static QList<FormField> parseMultipart(const QByteArray& body, const QByteArray& contentType);

private:
    std::optional<ScriptedHttpServer::Response> answer(const ScriptedHttpServer::Request& request);

    mutable std::mutex mutex_;
    Status status_ = Status::New;
    QVariantMap analyticsSettings_;
    bool collectAnalytics_ = true;
    std::map<Kind, std::deque<ScriptedHttpServer::Response>> scripts_;
    std::optional<ScriptedHttpServer::Response> betaAnswer_;
    std::unique_ptr<ScriptedHttpServer> server_;
};

} // namespace qvtest
