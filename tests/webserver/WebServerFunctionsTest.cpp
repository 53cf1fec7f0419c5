/*
 * Checks the web server's helper functions and its logger against literal expected values, mostly
 * through tables run in one loop. The date tests use a fixture that swaps the process's time zone
 * and locale and then prepares the date formatters; the other tests call the helpers directly. Log
 * output is captured through a process-wide hook whose lambdas refer to local variables, so a test
 * that installs it has to clear it before those locals go away. The real log sink is tested by
 * starting this same executable again with an environment variable set, so that its standard error
 * can be a pseudo-terminal or a file.
 */
#include "webserver/_WSInternalWebServer.h"
#include "webserver/_WSInternalWebServerFunctions.h"
#include "webserver/_WSInternalWebServerLog.h"

#include <QLocale>
#include <QTimeZone>

#include "tests/webserver/WebServerTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Runs the date tests under a foreign locale and time zone, as a user's machine may be.
class WebServerDates : public ::testing::Test {
protected:
    void SetUp() override {
        m_tz = qgetenv("TZ");
        qputenv("TZ", "Asia/Tokyo");
        // The C library rereads TZ here; changing the environment variable alone may leave the old
        // zone in use.
        tzset();
        // A default-constructed QLocale is the current default, so it has to be read before
        // setDefault replaces it.
        m_locale = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Where the de_DE locale is not installed, this call changes nothing and the tests run
        // with the German Qt locale alone.
        std::setlocale(LC_ALL, "de_DE.UTF-8");
        // Comes last so that the formatters are prepared while the German locale and Tokyo time
        // are in force. Prepared earlier, they would not show whether those settings leak into the
        // output.
        _WSInternalWebServerPrepareDateFormatters();
    }
    void TearDown() override {
        qputenv("TZ", m_tz);
        tzset();
        QLocale::setDefault(m_locale);
        std::setlocale(LC_ALL, "C");
    }
    QByteArray m_tz;
    QLocale m_locale;
};

const QDateTime kInstant(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);

TEST_F(WebServerDates, HTTPAndISODatesAreEnglishAndGMT) {
    EXPECT_EQ(_WSInternalWebServerHTTPDateString(kInstant), u"Sun, 06 Nov 1994 08:49:37 GMT");
    // In Tokyo the same instant reads 17:49:37, so this passes only if the formatter converts to
    // GMT instead of printing the date's own clock fields.
    EXPECT_EQ(_WSInternalWebServerHTTPDateString(kInstant.toTimeZone(QTimeZone("Asia/Tokyo"))),
              u"Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(_WSInternalWebServerDateFromHTTPDate(u"Sun, 06 Nov 1994 08:49:37 GMT"_s), kInstant);
    EXPECT_EQ(_WSInternalWebServerISODateString(kInstant), u"1994-11-06T08:49:37+00:00");
    EXPECT_EQ(_WSInternalWebServerDateFromISODate(u"1994-11-06T08:49:37+00:00"_s), kInstant);
}

// Single-digit days, hours, minutes and seconds must come out with two digits and the year with
// four: year 5 becomes "0005". An invalid QDateTime gives a null string.
TEST_F(WebServerDates, HTTPDatesPadEveryField) {
    struct Case {
        QDateTime date;
        QString expected;
    };
    const Case cases[] = {
        {QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC), u"Fri, 02 Jan 2026 03:04:05 GMT"_s},
        {QDateTime(QDate(5, 12, 31), QTime(23, 59, 59), Qt::UTC), u"Sat, 31 Dec 0005 23:59:59 GMT"_s},
        {QDateTime(QDate(9999, 12, 31), QTime(0, 0, 0), Qt::UTC), u"Fri, 31 Dec 9999 00:00:00 GMT"_s},
        {QDateTime(), QString()}, // nothing to name, rather than a read before the names
    };
    for (const Case& c : cases)
        EXPECT_EQ(_WSInternalWebServerHTTPDateString(c.date), c.expected) << c.expected.toStdString();
}

// Rejected in turn: the asctime form, the older form with a full weekday and two-digit year,
// German names, a day that does not exist (31 February) and the empty string. The German text
// matters because the fixture has made German the default locale.
TEST_F(WebServerDates, OnlyTheOneHTTPDateFormParses) {
    for (const QString& text :
         {u"Sun Nov  6 08:49:37 1994"_s, u"Sunday, 06-Nov-94 08:49:37 GMT"_s,
          u"So, 06 Nov. 1994 08:49:37 GMT"_s, u"Sun, 31 Feb 1994 08:49:37 GMT"_s, u""_s})
        EXPECT_FALSE(_WSInternalWebServerDateFromHTTPDate(text)) << text.toStdString();
    // The parser wants the numeric offset that the ISO formatter writes, so "Z" is refused
    // although it means the same zone.
    EXPECT_FALSE(_WSInternalWebServerDateFromISODate(u"1994-11-06T08:49:37Z"_s));
}

TEST(WebServerFunctions, HeaderValues) {
    // Lower-casing stops at the first semicolon: "Text/HTML" changes, while "Charset=UTF-8" keeps
    // its case because parameter values may depend on it.
    EXPECT_EQ(_WSInternalWebServerCanonicalHeaderValue(u"Text/HTML; Charset=UTF-8"_s),
              u"text/html; Charset=UTF-8");
    EXPECT_EQ(_WSInternalWebServerCanonicalHeaderValue(u"TEXT/Plain"_s), u"text/plain");
    EXPECT_FALSE(_WSInternalWebServerCanonicalHeaderValue(std::nullopt));
    // The cut is made exactly at the semicolon, so the space before it stays in the result.
    EXPECT_EQ(_WSInternalWebServerHeaderValueWithoutParameters(u"text/plain ; x=1"_s), u"text/plain ");

    struct Case {
        QString value, name;
        std::optional<QString> expected;
    };
    // Parameter names match without regard to case. A value without quotes runs to the end of the
    // header, while a quoted one ends at its closing quote. Text with no type in front of the
    // parameter yields nothing, and so does an empty value.
    const Case cases[] = {
        {u"text/plain; CHARSET=latin1"_s, u"charset"_s, u"latin1"_s},
        {u"charset=utf-8"_s, u"charset"_s, std::nullopt},
        {u"text/plain; charset=\"utf-8\""_s, u"charset"_s, u"utf-8"_s},
        {u"text/plain; charset=utf-8;format=flowed"_s, u"charset"_s, u"utf-8;format=flowed"_s},
        {u"text/plain; charset="_s, u"charset"_s, std::nullopt},
        {u"text/plain"_s, u"charset"_s, std::nullopt},
        {u"form-data; filename=\"a.txt\"; name=\"f\""_s, u"name"_s, u"a.txt"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_WSInternalWebServerHeaderParameterValue(c.value, c.name), c.expected)
            << c.value.toStdString();
}

// Names match without regard to case (ASCII and beyond, short and long) and keep the first spelling.
TEST(WebServerFunctions, HeaderFieldNames) {
    // At 82 characters this name covers the long case, next to short ASCII names and one with a
    // letter outside ASCII.
    const QString longName = u"X-"_s + QString(80, u'n');
    _WSInternalWebServerHeaderFields fields;
    fields.set(u"Content-Type"_s, u"text/plain"_s);
    // Replaces the value stored under "Content-Type" without adding a field, which is why four
    // calls to set leave three fields and the first spelling survives.
    fields.set(u"CONTENT-TYPE"_s, u"text/html"_s);
    fields.set(longName, u"long"_s);
    fields.set(u"X-Ärger"_s, u"umlaut"_s);
    struct Case {
        QString name;
        std::optional<QString> value;
    };
    const Case cases[] = {
        {u"content-type"_s, u"text/html"_s},
        {u"Content-TYPE"_s, u"text/html"_s},
        {longName.toUpper(), u"long"_s},
        {u"x-ärger"_s, u"umlaut"_s},
        {u"X-ÄRGER"_s, u"umlaut"_s},
        {u"Content-Typ"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fields.value(c.name), c.value) << c.name.toStdString();
        EXPECT_EQ(fields.contains(c.name), c.value.has_value()) << c.name.toStdString();
    }
    EXPECT_EQ(fields.size(), 3);
    QStringList spelled;
    // The expected list also fixes the order: fields come back in the order in which their names
    // were first set.
    for (const auto& field : fields.fields())
        spelled << field.name;
    EXPECT_EQ(spelled, (QStringList{u"Content-Type"_s, longName, u"X-Ärger"_s}));
    fields.remove(u"CONTENT-type"_s);
    EXPECT_FALSE(fields.contains(u"Content-Type"_s));
}

TEST(WebServerFunctions, CharsetsTypesAndSummaries) {
    // An unknown charset name falls back to the server's default string encoding instead of
    // failing.
    EXPECT_EQ(_WSInternalWebServerEncodingForCharset(u"no-such-charset"_s),
              _WSInternalWebServerStringEncoding());
    EXPECT_EQ(_WSInternalWebServerEncodingForCharset(u"iso-8859-1"_s).decode("caf\xe9"), u"café");
    // Byte 0x80 is the euro sign in windows-1252 but a control character in ISO 8859-1, so this
    // catches the two being treated as one.
    EXPECT_EQ(_WSInternalWebServerEncodingForCharset(u"windows-1252"_s).decode("\x80"), u"€");
    // With no charset the bytes FF FE do not decode, and the failure shows as an empty optional,
    // not as replacement characters.
    EXPECT_FALSE(_WSInternalWebServerEncodingForCharset(std::nullopt).decode("\xff\xfe"));

    EXPECT_EQ(_WSInternalWebServerMimeTypeForExtension(u"CSS"_s), u"text/css");
    EXPECT_EQ(_WSInternalWebServerMimeTypeForExtension(u""_s), u"application/octet-stream");
    EXPECT_EQ(_WSInternalWebServerMimeTypeForExtension(u"html"_s), u"text/html");
    EXPECT_EQ(_WSInternalWebServerMimeTypeForExtension(u"no-such-extension"_s), u"application/octet-stream");

    // Data of a non-text type is summed up by its size alone; text is decoded with the charset
    // named in its type, here turning E9 into "é".
    EXPECT_EQ(_WSInternalWebServerDataSummary("12345", u"image/png"_s), u"<5 bytes>");
    EXPECT_EQ(_WSInternalWebServerDataSummary("caf\xe9", u"text/plain; charset=latin1"_s), u"café");
    EXPECT_TRUE(_WSInternalWebServerIsTextualType(u"application/json; charset=utf-8"_s));
    // The check is case-sensitive, so it expects a type whose name is already lower case, as the
    // canonical header value function returns it.
    EXPECT_FALSE(_WSInternalWebServerIsTextualType(u"Text/plain"_s));
}

TEST(WebServerFunctions, EscapingAndForms) {
    // Escaping works on UTF-8 bytes, so the single letter "é" becomes the two escapes %C3%A9.
    EXPECT_EQ(_WSInternalWebServerPercentEscapedString(u"a b:@/?&=+\"é"_s),
              u"a%20b%3A%40%2F%3F%26%3D%2B%22%C3%A9");
    EXPECT_EQ(_WSInternalWebServerPercentUnescapedString(u"a%20b%C3%A9"_s), u"a bé");
    // These fail for different reasons: a percent sign with no digits, a digit that is not
    // hexadecimal, a UTF-8 sequence cut short, and a byte that cannot occur in UTF-8.
    for (const QString& bad : {u"%"_s, u"%Z1"_s, u"%C3"_s, u"%FF"_s})
        EXPECT_FALSE(_WSInternalWebServerPercentUnescapedString(bad)) << bad.toStdString();

    QStringList warnings;
    _WSInternalWebServerSetLogHook([&](int level, const QString& message) {
        if (level == kWSLogLevel_Warning)
            warnings << message;
    });
    struct Case {
        QString text;
        _WSInternalWebServerFormFields expected;
    };
    // A plus sign reads as a space and a repeated key keeps its last value. A piece without "=" or
    // with an empty key ends the parse, keeping what came before: "a=1&=2&c=3" yields just a=1. A
    // pair that cannot be unescaped is dropped with a warning.
    const Case cases[] = {
        {u"a=1&b=2"_s, {{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}}},
        {u"a+b=c%20d"_s, {{u"a b"_s, u"c d"_s}}},
        {u"a=1&b"_s, {{u"a"_s, u"1"_s}}},
        {u"a="_s, {{u"a"_s, u""_s}}},
        {u"%ZZ=1"_s, {}},
        {u"a=1&=2&c=3"_s, {{u"a"_s, u"1"_s}}},
        {u"a=1&a=2"_s, {{u"a"_s, u"2"_s}}},
        {u""_s, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_WSInternalWebServerFormFieldsFromString(c.text), c.expected) << c.text.toStdString();
    _WSInternalWebServerSetLogHook(nullptr);
    // One warning across the whole table: the pieces that end the parse early do so silently, and
    // only the bad escape is reported.
    EXPECT_EQ(warnings, QStringList{u"Failed parsing URL encoded form for key \"%ZZ\" and value \"1\""_s});
}

TEST(WebServerFunctions, DigestsAddressesAndHTML) {
    // RFC 1321 test vectors.
    EXPECT_EQ(_WSInternalWebServerMD5HexDigest(u""_s), u"d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(_WSInternalWebServerMD5HexDigest(u"message digest"_s), u"f96b697d7cb7938d525a2f31aaf161d0");

    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    // The port is stored in network byte order, as the socket API requires; without htons the text
    // would not show 8080.
    address.sin6_port = htons(8080);
    address.sin6_addr = in6addr_loopback;
    const QByteArray data(reinterpret_cast<const char*>(&address), sizeof(address));
    // Address and port are joined by a plain colon, with no brackets around the IPv6 address.
    EXPECT_EQ(_WSInternalWebServerAddressString(data, true), u"::1:8080");
    EXPECT_EQ(_WSInternalWebServerAddressString(data, false), u"::1");
    EXPECT_FALSE(_WSInternalWebServerAddressString(QByteArray(), false));
    EXPECT_TRUE(_WSInternalWebServerPrimaryAddress(false)); // the default route's, or loopback

    // Ampersands must be replaced before the other characters, or in a single pass; otherwise the
    // "&" of "&lt;" would be escaped a second time.
    EXPECT_EQ(_WSInternalWebServerEscapeHTML(u"<a href='x'>\"&\"</a>"_s),
              u"&lt;a href=&#39;x&#39;&gt;&quot;&amp;&quot;&lt;/a&gt;");
}

} // namespace

namespace {

TEST(WebServerLog, ThresholdDecidesWhatIsWritten) {
    std::vector<int> written; // (an empty QList compares through a null pointer)
    _WSInternalWebServerSetLogHook([&](int level, const QString&) { written.push_back(level); });
    // The threshold is global and outlives this test, so it is saved here and put back at the end.
    const int saved = _WSInternalWebServerLogThreshold;
    struct Case {
        int threshold;
        std::vector<int> expected;
    };
    // The five calls below log at levels 1 to 5, and a message is written when its level is at
    // least the threshold. Threshold 2 therefore drops verbose (1), 5 leaves just exception, and 6
    // silences everything.
    const Case cases[] = {{2, {2, 3, 4, 5}}, {5, {5}}, {6, {}}, {0, {1, 2, 3, 4, 5}}};
    for (const Case& c : cases) {
        written.clear();
        _WSInternalWebServer::setLogLevel(c.threshold);
        _WSInternalWebServer::logVerbose(u"v"_s);
        _WSInternalWebServer::logInfo(u"i"_s);
        _WSInternalWebServer::logWarning(u"w"_s);
        _WSInternalWebServer::logError(u"e"_s);
        _WSInternalWebServer::logException(u"x"_s);
        EXPECT_EQ(written, c.expected) << c.threshold;
    }
    _WSInternalWebServerLogThreshold = saved;
    _WSInternalWebServerSetLogHook(nullptr);
}

// Run by the next test in a process of its own, whose standard error it chooses.
TEST(WebServerLog, SinkChild) {
    // In an ordinary run the variable is not set and the test skips itself, so it adds no log
    // lines to the normal output.
    if (!qEnvironmentVariableIsSet("QV_TEST_LOG_SINK_CHILD"))
        GTEST_SKIP() << "run by SinkWritesToATerminalOnly";
    _WSInternalWebServer::setLogLevel(2);
    _WSInternalWebServer::logVerbose(u"verbose line"_s);
    _WSInternalWebServer::logWarning(u"warning line \u00e9"_s);
    // At threshold 5 the error (level 4) is dropped while the exception (level 5) still appears.
    _WSInternalWebServer::setLogLevel(5);
    _WSInternalWebServer::logError(u"error line"_s);
    _WSInternalWebServer::logException(u"exception line"_s);
    _WSInternalWebServer::setLogLevel(6);
    _WSInternalWebServer::logException(u"silenced line"_s);
}

// Runs SinkChild with standard error on a pseudo-terminal (or, without one, on a file)
// and returns what it wrote there.
QByteArray sinkChildOutput(bool terminal, const QString& errorFile) {
    int master = -1, slave = -1;
    if (terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return "openpty failed";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QV_TEST_LOG_SINK_CHILD"_s, u"1"_s);
    child.setProcessEnvironment(environment);
    // The modifier runs in the child before the new program starts, so the parent's own standard
    // error is left alone.
    if (terminal)
        child.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    else
        child.setStandardErrorFile(errorFile);
    child.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=WebServerLog.SinkChild"_s});
    const bool finished = child.waitForFinished(30000);
    // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
    // function returning QByteArray.
    EXPECT_TRUE(finished && child.exitCode() == 0) << child.readAllStandardOutput().constData();
    if (!terminal) {
        QFile file(errorFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("no file");
    }
    ::close(slave);
    QByteArray output;
    char buffer[4096];
    pollfd descriptor{master, POLLIN, 0};
    // The parent has closed its copy of the slave side, so reading can end once the child's is
    // gone. The 200 ms limit ends the loop if nothing more arrives.
    while (::poll(&descriptor, 1, 200) > 0) {
        const ssize_t count = ::read(master, buffer, sizeof(buffer));
        if (count <= 0)
            break; // EIO once the child's side is gone and everything was read
        output.append(buffer, count);
    }
    ::close(master);
    return output;
}

TEST(WebServerLog, SinkWritesToATerminalOnly) {
    const QByteArray terminal = sinkChildOutput(true, {});
    // The terminal layer turns the newline into "\r\n", and "é" arrives as its two UTF-8 bytes.
    EXPECT_TRUE(terminal.contains("[WARNING] warning line \xC3\xA9\r\n")) << terminal.constData();
    EXPECT_TRUE(terminal.contains("[EXCEPTION] exception line\r\n")) << terminal.constData();
    for (const char* silent : {"verbose line", "error line", "silenced line"})
        EXPECT_FALSE(terminal.contains(silent)) << silent;

    QTemporaryDir dir;
    // The child logs the same lines as before; only the kind of standard error differs, so a
    // missing line here is due to the file and not to the threshold.
    const QByteArray redirected = sinkChildOutput(false, dir.filePath(u"stderr"_s));
    for (const char* silent : {"warning line", "exception line", "[WARNING]", "[EXCEPTION]"})
        EXPECT_FALSE(redirected.contains(silent)) << redirected.constData();
}

} // namespace
