/*
 * Checks both directions of the XML-RPC serializer: variants written as a request body, and
 * response documents read back into variants. Writing is compared with exact text and also with
 * what Python's xmlrpc.client makes of the same bytes. Reading uses fixture files and small
 * documents that response() wraps around a single value, so a successful read gives at most one
 * top-level object. The last test collects the lenient conversions and the inputs that must fail,
 * with the error domain each one reports.
 */
#include "subtitlesearch/QVXMLRPCSerializer.h"

#include "tests/subtitles/QtPrinters.h"
#include "tests/subtitles/SubtitlesTestSupport.h"
#include "tests/support/TestPaths.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A file that can't be opened records a test failure but doesn't stop the test; the caller then
// gets empty data.
QByteArray fixture(const char* name) {
    QFile file(qvtest::path(QV_XMLRPC_FIXTURES "/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Uses a new serializer for each call, so no parser state carries over from one document to the
// next.
std::optional<QVariantList> read(const QByteArray& data, std::optional<platform::Error>* error = nullptr) {
    return QVXMLRPCSerializer().XMLRPCObjectsWithData(data, error);
}

QByteArray response(const QByteArray& value) {
    return "<?xml version=\"1.0\"?><methodResponse><params><param><value>" + value +
           "</value></param></params></methodResponse>";
}

} // namespace

TEST(QVXMLRPCSerializer, LogInBodyByteForByte) {
    // The two null strings must still be written as empty string elements, since XML-RPC
    // parameters are told apart by position alone.
    const QByteArray body = QVXMLRPCSerializer().XMLRPCPostDataWithMethodName(
        u"LogIn"_s, {QString(), QString(), u"en"_s, u"Key/1.0"_s});
    // The whole text is compared, line breaks included; there is none after the closing methodCall
    // tag.
    EXPECT_EQ(body, QByteArray("<?xml version=\"1.0\"?>\n"
                               "<methodCall>\n"
                               "<methodName>LogIn</methodName>\n"
                               "<params>\n"
                               "<param>\n<value><string></string></value>\n</param>\n"
                               "<param>\n<value><string></string></value>\n</param>\n"
                               "<param>\n<value><string>en</string></value>\n</param>\n"
                               "<param>\n<value><string>Key/1.0</string></value>\n</param>\n"
                               "</params>\n"
                               "</methodCall>"));
}

TEST(QVXMLRPCSerializer, ValueElements) {
    struct Case {
        QVariant value;
        QString text;
    };
    // The integer rows go past 32 bits on purpose: -9000000000 keeps the plain int tag, and
    // 18446744073709551615 is above the largest qint64, so it has to be written as unsigned. A
    // type with no XML-RPC form, here a QUrl, leaves an empty value element instead of failing.
    const Case cases[] = {
        {true, u"<value><boolean>1</boolean></value>\n"_s},
        {false, u"<value><boolean>0</boolean></value>\n"_s},
        {1, u"<value><int>1</int></value>\n"_s},
        {qint64(-9000000000), u"<value><int>-9000000000</int></value>\n"_s},
        {quint64(18446744073709551615ULL), u"<value><int>18446744073709551615</int></value>\n"_s},
        {2.5, u"<value><double>2.5</double></value>\n"_s},
        {QVariantList{u"a"_s, 1}, u"<value><array>\n<data>\n<value><string>a</string></value>\n"
                                  "<value><int>1</int></value>\n</data>\n</array>\n</value>\n"_s},
        {QVariantMap{{u"k"_s, u"v"_s}},
         u"<value><struct>\n<member>\n<name>k</name><value><string>v</string></value>\n</member>\n</struct>\n</value>\n"_s},
        {QVariant::fromValue(QUrl(u"http://x"_s)), u"<value></value>\n"_s},
    };
    for (const Case& c : cases) {
        // The output string is new for each case, so text from an earlier one can't mix into the
        // comparison.
        QString text;
        QVXMLRPCSerializer::encodeParameter(c.value, text);
        EXPECT_EQ(text, c.text);
    }
}

TEST(QVXMLRPCSerializer, Escaping) {
    struct Case {
        QString text;
        QString escaped;
    };
    // The five markup characters become entities. Characters that XML 1.0 doesn't allow are
    // dropped without a substitute, so \x01, \x1f, U+FFFE and U+FFFF vanish while the accented
    // letter next to them stays.
    const Case cases[] = {
        {QString(), QString()},
        {u"a<b&c"_s, u"a&lt;b&amp;c"_s},
        {u"\"'>"_s, u"&quot;&apos;&gt;"_s},
        {u"x\U0001F600y"_s, u"xy"_s},                    // both halves of a pair go
        {u"t\tl\nc\r\x01\x1f"_s, u"t\tl\nc\r"_s},          // controls but three
        {u"\uFFFE\uFFFFok\u00e9"_s, u"ok\u00e9"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVXMLRPCSerializer::escapedString(c.text), c.escaped);
}

// Lets an independent reader judge the output, which catches a body that matches our own
// expectations but isn't valid XML-RPC. It needs python3 to be available on the machine.
TEST(QVXMLRPCSerializer, PythonReadsEveryBodyWeWrite) {
    const QVariantList parameters{
        u"token & <more> \"quoted\" 'single' caf\u00e9 \u4e2d"_s,
        QVariantList{QVariantMap{{u"moviehash"_s, u"ab"_s}, {u"season"_s, u"1"_s}, {u"nested"_s, QVariantList{1, true}}}},
        qint64(-5), 0.125, false, QVariantMap{}, QVariantList{}, u"tab\there\r\nline"_s};
    const QByteArray body = QVXMLRPCSerializer().XMLRPCPostDataWithMethodName(u"Search&Find"_s, parameters);
    // Reads raw bytes from stdin.buffer, so the XML parser does the decoding and not Python's text
    // layer. repr() makes types visible: True differs from 1, and control characters show as
    // escapes.
    const QByteArray script =
        "import sys, xmlrpc.client\n"
        "params, method = xmlrpc.client.loads(sys.stdin.buffer.read())\n"
        "print(repr(method))\n"
        "for p in params: print(repr(p))\n";
    const QByteArray printed = subtitlestest::runTool(u"python3"_s, {u"-c"_s, QString::fromUtf8(script)}, body);
    // Two differences from the input are expected. The map's keys come out sorted, because
    // QVariantMap orders them, which puts "nested" before "season". The CR LF in the last string
    // arrives as a single LF, because an XML parser normalizes line ends.
    EXPECT_EQ(QString::fromUtf8(printed),
              u"'Search&Find'\n"
              "'token & <more> \"quoted\" \\'single\\' caf\u00e9 \u4e2d'\n"
              "[{'moviehash': 'ab', 'nested': [1, True], 'season': '1'}]\n"
              "-5\n0.125\nFalse\n{}\n[]\n"
              "'tab\\there\\nline'\n"_s);
}

TEST(QVXMLRPCSerializer, ReadsPythonResponses) {
    const std::optional<QVariantList> nested = read(fixture("nested.xml"));
    ASSERT_TRUE(nested);
    ASSERT_EQ(nested->size(), 1);
    const QVariantMap top = nested->first().toMap();
    EXPECT_EQ(top.value(u"status"_s), QVariant(u"200 OK"_s));
    EXPECT_EQ(top.value(u"seconds"_s), QVariant(0.25));
    const QVariantList data = top.value(u"data"_s).toList();
    ASSERT_EQ(data.size(), 2);
    EXPECT_EQ(data[0].toMap().value(u"IDMovieImdb"_s), QVariant(u"68646"_s));
    EXPECT_EQ(data[1].toMap().value(u"SubFileName"_s), QVariant(u"b & <c>.srt"_s));
    EXPECT_EQ(data[1].toMap().value(u"Rank"_s), QVariant(qint64(7)));
    const QVariantList flags = data[1].toMap().value(u"Flags"_s).toList();
    ASSERT_EQ(flags.size(), 4);
    // Types are checked by id, because variants of different numeric types can compare equal after
    // conversion.
    EXPECT_EQ(flags[0].typeId(), QMetaType::Bool);
    EXPECT_EQ(flags[2].typeId(), QMetaType::LongLong);

    const QVariantList scalars = read(fixture("scalars.xml"))->first().toList();
    // Expected types in the order of the fixture's array. Integers are read as 64-bit whatever
    // their size, and booleans stay apart from them.
    const QList<int> types{QMetaType::Bool, QMetaType::LongLong, QMetaType::LongLong, QMetaType::Bool,
                           QMetaType::LongLong, QMetaType::Double, QMetaType::QString, QMetaType::QVariantList,
                           QMetaType::QVariantMap};
    // The sizes must agree before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(scalars.size(), types.size());
    for (qsizetype i = 0; i < scalars.size(); ++i)
        EXPECT_EQ(scalars[i].typeId(), types[i]) << i;
    EXPECT_EQ(scalars[0], QVariant(true));
    EXPECT_EQ(scalars[4], QVariant(qint64(-42)));

    // A fault is data, not an error.
    std::optional<platform::Error> error;
    const std::optional<QVariantList> fault = read(fixture("fault.xml"), &error);
    ASSERT_TRUE(fault);
    EXPECT_FALSE(error);
    EXPECT_EQ(fault->first().toMap().value(u"faultCode"_s), QVariant(qint64(503)));
}

TEST(QVXMLRPCSerializer, ReaderEdgeCases) {
    // Untyped text gives no object; integers saturate; a struct holding arrays of structs.
    EXPECT_EQ(read(response("plain"))->size(), 0);
    // The text in the member has no type element, so it gives no object either; the member is lost
    // along with its name and the map comes out empty.
    EXPECT_EQ(read(response("<struct><member><name>a</name><value>x</value></member></struct>"))->first(),
              QVariant(QVariantMap()));
    // Twenty-three nines are far above 9223372036854775807, so the result stops at that limit
    // instead of wrapping round.
    EXPECT_EQ(read(response("<int>99999999999999999999999</int>"))->first(),
              QVariant(std::numeric_limits<qint64>::max()));
    // Leading space is skipped and reading ends at the first character that isn't a digit, so "
    // -12abc" gives -12. The i4 tag is read like int.
    EXPECT_EQ(read(response("<i4> -12abc</i4>"))->first(), QVariant(qint64(-12)));
    const auto nested = read(response("<struct><member><name>m</name><value><array><data>"
                                      "<value><struct><member><name>x</name><value><int>1</int></value></member></struct></value>"
                                      "<value><struct></struct></value>"
                                      "</data></array></value></member></struct>"));
    ASSERT_TRUE(nested);
    const QVariantList list = nested->first().toMap().value(u"m"_s).toList();
    // The empty struct still counts as an element, so the list has two entries and not one.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toMap().value(u"x"_s), QVariant(qint64(1)));

    struct Failure {
        QByteArray data;
        QString domain;
        QString description;
    };
    // An empty description means that only the domain is checked, since the wording then belongs
    // to the parser. The DOCTYPE case is otherwise well formed, so the declaration alone causes
    // the refusal. The last row turns 300 "<" characters into 300 unclosed "<a>" tags; the depth
    // error must come before the parser can complain about the missing end tags.
    const Failure failures[] = {
        {response("<base64>AAAA</base64>"), u"QVXMLRPCSerializerErrorDomain"_s, u"Can't parse element base64"_s},
        {"<methodResponse></array></methodResponse>", u"NSXMLParserErrorDomain"_s, QString()},
        {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]><methodResponse/>",
         u"QVXMLRPCSerializerErrorDomain"_s, u"Document type declarations are not accepted."_s},
        {"", u"NSXMLParserErrorDomain"_s, QString()},
        {QByteArray(300, '<').replace("<", "<a>"), u"QVXMLRPCSerializerErrorDomain"_s,
         u"The response nests too deeply."_s},
    };
    for (const Failure& f : failures) {
        std::optional<platform::Error> error;
        EXPECT_FALSE(read(f.data, &error)) << f.data.left(60).toStdString();
        // The error is dereferenced below, so the test has to stop here if a failed read left it
        // unset.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), f.domain);
        if (!f.description.isEmpty()) {
            EXPECT_EQ(error->localizedDescription(), f.description);
        }
    }
}
