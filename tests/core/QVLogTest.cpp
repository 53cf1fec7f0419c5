#include "core/QVLog.h"
#include "core/QVPropertiesDescription.h"

#include <QObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Captures every log line and restores the previous sink and QV_DEBUG afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedDebug = qgetenv("QV_DEBUG");
        m_hadDebug = qEnvironmentVariableIsSet("QV_DEBUG");
        m_previousSink = QVSetLogSink([this](const QString& line) { lines << line; });
    }
    void TearDown() override {
        QVSetLogSink(m_previousSink);
        if (m_hadDebug)
            qputenv("QV_DEBUG", m_savedDebug);
        else
            qunsetenv("QV_DEBUG");
    }
    static void setDebug(const char* value) {
        if (value)
            qputenv("QV_DEBUG", value);
        else
            qunsetenv("QV_DEBUG");
    }

    QStringList lines;

private:
    QVLogSink m_previousSink;
    QByteArray m_savedDebug;
    bool m_hadDebug = false;
};

TEST_F(LogTest, DebugLinesFollowTheEnvironmentVariable) {
    struct Case {
        const char* variable;
        const char16_t* tag;
        bool prints;
    };
    const Case cases[] = {
        {nullptr, u"api", false}, {"", u"api", false},     {"", u"", false},        {"all", u"api", true},
        {"ALL", u"subs", true},   {"1", u"qvdb", true},    {"api", u"API", true},   {"Api", u"api", true},
        {"API", u"Api", true},    {"api", u"subs", false}, {"apis", u"api", false}, {"0", u"api", false},
        {"true", u"api", false},  {"subs", u"subs", true}, {"all ", u"api", false},
        {"grid,parser", u"parser", true}, {"Grid,parser", u"grid", true}, {"grid,parser", u"api", false},
        {"grid,", u"", false},    {"grid, parser", u"parser", false},
    };
    for (const Case& c : cases) {
        setDebug(c.variable);
        lines.clear();
        const QString tag = QString::fromUtf16(c.tag);
        QVDebugLog(tag, u"value %1"_s, 7);
        SCOPED_TRACE(testing::Message()
                     << (c.variable ? c.variable : "(unset)") << " / " << tag.toStdString());
        EXPECT_EQ(QVDebugLogEnabled(tag), c.prints);
        EXPECT_EQ(lines.size(), c.prints ? 1 : 0);
    }
}

TEST_F(LogTest, LinesCarryLevelTagAndFormattedMessage) {
    setDebug("api");
    QVDebugLog(u"api", u"API: %1 -> %2"_s, u"/sync"_s, 42);
    QVInfoLog(u"subs", u"found %1 of %2 (%3)"_s, 2, 3.5, true);
    setDebug(nullptr);
    QVInfoLog(u"qvdb", u"plain"_s);
    // An argument that itself holds a placeholder is not filled again.
    QVInfoLog(u"x", u"%1 and %2"_s, u"%2"_s, u"b");

    const QStringList expected = {u"DEBUG (api): API: /sync -> 42"_s, u"INFO (subs): found 2 of 3.5 (YES)"_s,
                                  u"INFO (qvdb): plain"_s, u"INFO (x): %2 and b"_s};
    EXPECT_EQ(lines, expected);
}

// No line carries a password: an address with one is written without it, also where it
// sits escaped inside another address; every other text is written as it came.
TEST_F(LogTest, NoLineCarriesThePasswordOfAnAddress) {
    const struct {
        QString message;
        QString written;
    } cases[] = {
        {u"Error caching http://ann:s3cret@127.0.0.1:9/film.mp4: 5"_s, u"Error caching http://ann@127.0.0.1:9/film.mp4: 5"_s},
        {u"https://:s3cret@h/ and ftp://bob:p%40ss:w@h:21/x"_s, u"https://@h/ and ftp://bob@h:21/x"_s},
        {u"kv://key/mh%3Ahttp%3A%2F%2Fann%3As3cret%40127.0.0.1%3A9%2Ff"_s, u"kv://key/mh%3Ahttp%3A%2F%2Fann%40127.0.0.1%3A9%2Ff"_s},
        {u"cache://thumbnail?url=http%253a%252f%252fann%253as3cret%2540h%252Ff&w=1"_s,
         u"cache://thumbnail?url=http%253a%252f%252fann%2540h%252Ff&w=1"_s},
        // Nothing to take out.
        {u"http://ann@127.0.0.1:9/a@b:c and http://h:80/x@y"_s, u"http://ann@127.0.0.1:9/a@b:c and http://h:80/x@y"_s},
        {u"mail ann:x@example.org, time 10:30@noon"_s, u"mail ann:x@example.org, time 10:30@noon"_s},
    };
    for (const auto& c : cases)
        QVInfoLog(u"x", u"%1"_s, c.message);
    QVInfoLog(u"x", u"%1"_s, QUrl(u"http://ann:s3cret@127.0.0.1:9/film.mp4"_s));
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[qsizetype(i)], u"INFO (x): "_s + cases[i].written);
    EXPECT_EQ(lines.last(), u"INFO (x): http://ann@127.0.0.1:9/film.mp4"_s);
}

class Animal : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name MEMBER name)
public:
    QString name = u"generic"_s;
};

class Cat : public Animal {
    Q_OBJECT
    Q_PROPERTY(int lives MEMBER lives)
    Q_PROPERTY(QStringList toys MEMBER toys)
    Q_PROPERTY(QVariant owner MEMBER owner)
public:
    int lives = 9;
    QStringList toys = {u"ball"_s, u"mouse"_s};
    QVariant owner;
};

struct Release {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(double score MEMBER score)
public:
    QString title;
    double score = 0;
};

TEST(PropertiesDescription, ListsOnlyTheOwnClassPropertiesWithTheAddress) {
    Cat cat;
    const QString address = QVLogText(static_cast<const void*>(&cat));
    EXPECT_EQ(QVPropertiesDescription(cat),
              u"<Cat: %1 = lives = 9; toys = (ball, mouse); owner = (null)>"_s.arg(address));

    const Release release{u"Heat"_s, 8.25};
    EXPECT_EQ(QVPropertiesDescription(release), u"<Release: %1 = title = Heat; score = 8.25>"_s.arg(
                                                    QVLogText(static_cast<const void*>(&release))));
}

} // namespace

#include "QVLogTest.moc"
