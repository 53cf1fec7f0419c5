// Bonjour publishing against a real Avahi daemon. Each test hands itself over to a copy of
// this executable that avahi-namespace.sh runs in private namespaces beside a private system
// bus and avahi-daemon; there the test body runs, publishes, and checks what avahi-browse
// resolves. Outside, the test only reports the inner run's outcome.

#include "tests/support/TestHelpers.h"
#include "tests/webserver/WebServerTestSupport.h"

#include "webserver/_WSInternalWebServerLog.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

bool insideAvahiNamespace() {
    return qEnvironmentVariableIsSet("QV_AVAHI_NAMESPACE");
}

// The host name the private daemon announces, with its domain.
QString avahiHostName() {
    return qEnvironmentVariable("QV_AVAHI_HOST_NAME") + u".local"_s;
}

class RegistrationDelegate : public wstest::CountingDelegate {
public:
    int registered = 0;
    void webServerDidCompleteBonjourRegistration(_WSInternalWebServer*) override { ++registered; }
};

// One resolved line of `avahi-browse --parsable`.
struct BrowsedService {
    QString name;
    QString type;
    QString host;
    QString address;
    quint16 port = 0;
};

// avahi-browse writes a byte outside printable ASCII, a space or a separator as "\DDD"
// (decimal) and any other escaped character as a backslash before it.
QString unescapeBrowsed(const QByteArray& field) {
    const auto isDigit = [&](qsizetype at) {
        return at < field.size() && field[at] >= '0' && field[at] <= '9';
    };
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            bytes.append(field[i]);
        } else if (isDigit(i + 1) && isDigit(i + 2) && isDigit(i + 3)) {
            bytes.append(static_cast<char>(field.mid(i + 1, 3).toInt()));
            i += 3;
        } else {
            bytes.append(field[++i]);
        }
    }
    return QString::fromUtf8(bytes);
}

// What the daemon resolves for `type` right now.
QList<BrowsedService> browse(const QString& type) {
    const auto result =
        wstest::run(u"avahi-browse"_s,
                    {u"--resolve"_s, u"--parsable"_s, u"--terminate"_s, u"--no-db-lookup"_s, type}, 10s);
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    QList<BrowsedService> services;
    for (const QByteArray& line : result.out.split('\n')) {
        const QList<QByteArray> fields = line.split(';');
        if (fields.size() < 9 || fields[0] != "=")
            continue;
        services.append({unescapeBrowsed(fields[3]), unescapeBrowsed(fields[4]), QString::fromUtf8(fields[6]),
                         QString::fromUtf8(fields[7]), static_cast<quint16>(fields[8].toUInt())});
    }
    return services;
}

std::optional<BrowsedService> findByName(const QList<BrowsedService>& services, const QString& name) {
    for (const BrowsedService& service : services) {
        if (service.name == name)
            return service;
    }
    return std::nullopt;
}

class WebServerBonjour : public ::testing::Test {
protected:
    struct Published {
        std::shared_ptr<_WSInternalWebServer> server;
        std::shared_ptr<RegistrationDelegate> delegate;
        quint16 port() const { return static_cast<quint16>(server->port()); }
    };

    void SetUp() override {
        if (!insideAvahiNamespace())
            handOver();
    }
    void TearDown() override {
        for (const Published& published : m_published)
            published.server->stop();
        _WSInternalWebServerSetLogHook(nullptr);
    }

    // True outside the namespace: the inner run has done the test and SetUp reported it.
    bool handedOver() const { return !insideAvahiNamespace(); }

    // Starts a server on a free port of every address, answering GET /who with `body`.
    Published start(QVariantMap options, const QByteArray& body = "served") {
        Published published{std::make_shared<_WSInternalWebServer>(),
                            std::make_shared<RegistrationDelegate>()};
        published.server->setDelegate(published.delegate);
        published.server->addGETHandlerForPathStaticData(u"/who"_s, body, u"text/plain"_s, 0);
        options.insert(_WSInternalWebServerOption::Port, 0);
        options.insert(_WSInternalWebServerOption::ServerName, u"TestServer"_s);
        EXPECT_TRUE(published.server->startWithOptions(options));
        m_published.append(published);
        return published;
    }
    static QVariantMap bonjour(const QString& name, const QString& type) {
        return {{_WSInternalWebServerOption::BonjourName, name},
                {_WSInternalWebServerOption::BonjourType, type}};
    }
    static bool waitForRegistration(const Published& published) {
        return qvtest::waitUntil([&] { return published.delegate->registered > 0; }, 10s);
    }
    static QByteArray fetch(const QString& address, quint16 port) {
        return wstest::run(u"curl"_s, {u"-sS"_s, u"--max-time"_s, u"5"_s,
                                       u"http://%1:%2/who"_s.arg(address, QString::number(port))})
            .out;
    }

    // Collects the server's error lines, which Avahi's thread may write.
    void captureErrors() {
        _WSInternalWebServerSetLogHook([this](int level, const QString& line) {
            std::lock_guard lock(m_errorsMutex);
            if (level == kWSLogLevel_Error)
                m_errors << line;
        });
    }
    QStringList errors() const {
        std::lock_guard lock(m_errorsMutex);
        return m_errors;
    }
    void clearErrors() {
        std::lock_guard lock(m_errorsMutex);
        m_errors.clear();
    }

private:
    // Runs just this test again inside the namespaces and reports how it went.
    void handOver() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString filter = u"--gtest_filter=%1.%2"_s.arg(QString::fromUtf8(info->test_suite_name()),
                                                             QString::fromUtf8(info->name()));
        const auto result = wstest::run(
            u"bash"_s,
            {qvtest::path(QV_AVAHI_NAMESPACE_SCRIPT), QCoreApplication::applicationFilePath(), filter},
            100s);
        const QByteArray output = result.out + result.err;
        if (result.exitCode == 77)
            GTEST_SKIP() << "no private Avahi daemon here: " << result.err.trimmed().constData();
        ASSERT_EQ(result.exitCode, 0) << "the run inside the namespace failed:\n" << output.constData();
        if (output.contains("[  SKIPPED ]"))
            GTEST_SKIP() << output.constData();
    }

    QList<Published> m_published;
    mutable std::mutex m_errorsMutex;
    QStringList m_errors;
};

TEST_F(WebServerBonjour, PublishesUnderItsNameAndResolvesToItsPort) {
    if (handedOver())
        return;
    struct Case {
        QVariantMap options;
        QString name;
        QString type;
    };
    const QList<Case> cases{
        {bonjour(u"Quenvo Bonjour"_s, u"_quenvo-test._tcp"_s), u"Quenvo Bonjour"_s, u"_quenvo-test._tcp"_s},
        {bonjour(u"Café № 1; “two”"_s, u"_quenvo-test._tcp"_s), u"Café № 1; “two”"_s, u"_quenvo-test._tcp"_s},
        // An empty name publishes under the server name, and the type defaults to HTTP.
        {{{_WSInternalWebServerOption::BonjourName, u""_s}}, u"TestServer"_s, u"_http._tcp"_s},
    };
    QList<Published> servers;
    for (const Case& row : cases)
        servers.append(start(row.options, row.name.toUtf8()));

    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& row = cases[i];
        const Published& published = servers[i];
        SCOPED_TRACE(row.name.toStdString());
        ASSERT_TRUE(waitForRegistration(published));
        EXPECT_EQ(published.delegate->registered, 1);
        EXPECT_EQ(published.server->bonjourName(), row.name);
        EXPECT_EQ(published.server->bonjourType(), row.type);
        EXPECT_EQ(published.server->bonjourServerURL().toString(),
                  u"http://%1:%2/"_s.arg(avahiHostName(), QString::number(published.port())));

        const std::optional<BrowsedService> browsed = findByName(browse(row.type), row.name);
        ASSERT_TRUE(browsed);
        EXPECT_EQ(browsed->type, row.type);
        EXPECT_EQ(browsed->host, avahiHostName());
        EXPECT_EQ(browsed->port, published.port());
        // The published record leads to this very server.
        EXPECT_EQ(fetch(browsed->address, browsed->port), row.name.toUtf8());
    }
}

TEST_F(WebServerBonjour, TakenNameIsReplacedByAnAlternative) {
    if (handedOver())
        return;
    const QString name = u"Quenvo Twin"_s;
    const QString type = u"_quenvo-test._tcp"_s;
    const Published first = start(bonjour(name, type));
    ASSERT_TRUE(waitForRegistration(first));
    const Published second = start(bonjour(name, type));
    ASSERT_TRUE(waitForRegistration(second));

    EXPECT_EQ(first.server->bonjourName(), name);
    const QString alternative = second.server->bonjourName().value_or(QString());
    EXPECT_NE(alternative, name);
    EXPECT_TRUE(alternative.startsWith(name)) << alternative.toStdString();

    const QList<BrowsedService> browsed = browse(type);
    const auto firstBrowsed = findByName(browsed, name);
    const auto secondBrowsed = findByName(browsed, alternative);
    ASSERT_TRUE(firstBrowsed && secondBrowsed);
    EXPECT_EQ(firstBrowsed->port, first.port());
    EXPECT_EQ(secondBrowsed->port, second.port());
}

TEST_F(WebServerBonjour, StopWithdrawsTheServiceAndARestartPublishesAgain) {
    if (handedOver())
        return;
    const QString name = u"Quenvo Restart"_s;
    const QString type = u"_quenvo-test._tcp"_s;
    const Published published = start(bonjour(name, type));
    ASSERT_TRUE(waitForRegistration(published));
    ASSERT_TRUE(findByName(browse(type), name));

    published.server->stop();
    EXPECT_TRUE(published.server->bonjourServerURL().isEmpty());
    EXPECT_FALSE(published.server->bonjourName());
    // Peers forget a withdrawn record a moment after its goodbye, not at once.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !findByName(browse(type), name); }, 5s));

    // Started again the server gets its name back (nothing of the old registration is left)
    // and publishes the port it now listens on.
    QVariantMap options = bonjour(name, type);
    options.insert(_WSInternalWebServerOption::Port, 0);
    ASSERT_TRUE(published.server->startWithOptions(options));
    ASSERT_TRUE(qvtest::waitUntil([&] { return published.delegate->registered == 2; }, 10s));
    EXPECT_EQ(published.server->bonjourName(), name);
    const auto browsed = findByName(browse(type), name);
    ASSERT_TRUE(browsed);
    EXPECT_EQ(browsed->port, published.port());
}

TEST_F(WebServerBonjour, RejectedRegistrationIsLoggedAndTheServerServesOn) {
    if (handedOver())
        return;
    captureErrors();
    const QList<QVariantMap> cases{
        bonjour(u"Quenvo"_s, u"not a service type"_s),
        bonjour(QString(64, u'n'), u"_quenvo-test._tcp"_s), // a DNS label holds at most 63 bytes
    };
    for (const QVariantMap& options : cases) {
        SCOPED_TRACE(options.value(_WSInternalWebServerOption::BonjourName).toString().toStdString());
        const Published published = start(options);
        EXPECT_TRUE(qvtest::waitUntil(
            [&] { return errors().filter(u"Bonjour registration error"_s).size() == 1; }, 5s))
            << errors().join(u'\n').toStdString();
        qvtest::spinEventLoop(300ms);
        EXPECT_EQ(published.delegate->registered, 0);
        EXPECT_TRUE(published.server->bonjourServerURL().isEmpty());
        EXPECT_FALSE(published.server->bonjourName());
        EXPECT_EQ(fetch(u"127.0.0.1"_s, published.port()), "served");
        published.server->stop();
        clearErrors();
    }
}

} // namespace
