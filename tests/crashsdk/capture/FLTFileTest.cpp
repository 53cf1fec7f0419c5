/*
 * Writes records through FLTFile into a temporary folder and checks them as raw bytes, through the
 * reader, or both. A record line is built in a fixed order: section start, hash start, entries,
 * hash end, section end, and the file must be closed before it is read. The writer tests cover
 * value formatting, commas between entries and the buffered path. The reader tests feed handmade
 * bytes, among them torn, malformed, deeply nested and oversized input, and check what survives.
 */
#include "crashsdk/capture/FLTFile.h"
#include "crashsdk/capture/FLTFileReader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

// Returns the file's bytes after the writer has run. The folder and the file in it are deleted
// when dir goes out of scope, so the content is read into memory before that.
QByteArray written(const std::function<void(FLTFile*)>& writer, bool buffered = false) {
    QTemporaryDir dir;
    const QByteArray path = (dir.path() + QStringLiteral("/record")).toUtf8();
    FLTFile file;
    EXPECT_TRUE(FLTFileInitWithPath(&file, path.constData(), buffered));
    writer(&file);
    // Closing comes before reading, since in buffered mode the last bytes may still be in memory.
    EXPECT_TRUE(FLTFileClose(&file));
    QFile in(QString::fromUtf8(path));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    return in.readAll();
}

// Wraps the body's entries into one complete line, {"s":{...}}, so that a case needs to write no
// more than the entry it tests.
void section(FLTFile* file, const std::function<void()>& body) {
    FLTFileWriteSectionStart(file, "s");
    FLTFileWriteHashStart(file);
    body();
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

} // namespace

TEST(FLTFile, WritesValuesAsTheLineGrammarSays) {
    struct Case {
        const char* name;
        std::function<void(FLTFile*)> entry;
        const char* expected;
    };
    const Case cases[] = {
        {"zero", [](FLTFile* f) { FLTFileWriteHashEntryUInt64(f, "v", 0); }, R"({"s":{"v":0}})"},
        {"max", [](FLTFile* f) { FLTFileWriteHashEntryUInt64(f, "v", UINT64_MAX); }, R"({"s":{"v":18446744073709551615}})"},
        {"minus one", [](FLTFile* f) { FLTFileWriteHashEntryInt64(f, "v", -1); }, R"({"s":{"v":-1}})"},
        {"int64 min", [](FLTFile* f) { FLTFileWriteHashEntryInt64(f, "v", INT64_MIN); }, R"({"s":{"v":-9223372036854775808}})"},
        {"short string", [](FLTFile* f) { FLTFileWriteHashEntryString(f, "k", "12345678901"); }, R"({"s":{"k":"12345678901"}})"},
        {"long string", [](FLTFile* f) { FLTFileWriteHashEntryString(f, "key", "123456789012"); }, R"({"s":{"key":"123456789012"}})"},
        {"null string", [](FLTFile* f) { FLTFileWriteHashEntryString(f, "k", nullptr); }, R"({"s":{"k":null}})"},
        {"escaped", [](FLTFile* f) { FLTFileWriteHashEntryString(f, "k", "a\"b\\c\n\x01"); }, R"({"s":{"k":"a\"b\\c\u000a\u0001"}})"},
        {"other bytes kept", [](FLTFile* f) { FLTFileWriteHashEntryString(f, "k", "caf\xc3\xa9"); }, "{\"s\":{\"k\":\"caf\xc3\xa9\"}}"},
        {"hex", [](FLTFile* f) { FLTFileWriteHashEntryHexEncodedString(f, "h", "A\"\n"); }, R"({"s":{"h":"41220a"}})"},
        {"hex null", [](FLTFile* f) { FLTFileWriteHashEntryHexEncodedString(f, "h", nullptr); }, R"({"s":{"h":null}})"},
        {"hex empty", [](FLTFile* f) { FLTFileWriteHashEntryHexEncodedString(f, "h", ""); }, R"({"s":{"h":""}})"},
        {"booleans", [](FLTFile* f) { FLTFileWriteHashEntryBoolean(f, "t", true); FLTFileWriteHashEntryBoolean(f, "f", false); },
         R"({"s":{"t":true,"f":false}})"},
        {"array", [](FLTFile* f) {
             // An array as a value needs its key written first. The empty array inside it checks
             // that nesting keeps the comma state: a comma comes before the inner bracket, and
             // none after it opens.
             FLTFileWriteHashKey(f, "a");
             FLTFileWriteArrayStart(f);
             FLTFileWriteArrayEntryUInt64(f, 1);
             FLTFileWriteArrayEntryString(f, nullptr);
             FLTFileWriteArrayEntryHexEncodedString(f, "z");
             FLTFileWriteArrayStart(f);
             FLTFileWriteArrayEnd(f);
             FLTFileWriteArrayEnd(f);
         },
         R"({"s":{"a":[1,null,"7a",[]]}})"},
    };
    for (const Case& c : cases) {
        const QByteArray line = written([&](FLTFile* f) { section(f, [&] { c.entry(f); }); });
        // Ending a section also writes the newline that separates it from the next one, hence the
        // extra character.
        EXPECT_EQ(line, QByteArray(c.expected) + '\n') << c.name;
        // The exact text is compared above; this also makes sure that the project's own reader
        // accepts what the writer produced.
        EXPECT_TRUE(FLTRecordJsonParse(line.trimmed()).has_value()) << c.name;
    }
}

TEST(FLTFile, NextSectionStartsWithoutComma) {
    // Both sections go through the same FLTFile, so a comma state left over from the first would
    // show up as a comma at the start of the second line.
    const QByteArray lines = written([](FLTFile* f) {
        section(f, [&] { FLTFileWriteHashEntryUInt64(f, "a", 1); });
        section(f, [&] { FLTFileWriteHashEntryUInt64(f, "b", 2); });
    });
    EXPECT_EQ(lines, "{\"s\":{\"a\":1}}\n{\"s\":{\"b\":2}}\n");
}

TEST(FLTFile, BufferedWritesFlush999BytesAndCloseWritesTheRest) {
    QTemporaryDir dir;
    const QByteArray path = (dir.path() + QStringLiteral("/buffered")).toUtf8();
    FLTFile file;
    ASSERT_TRUE(FLTFileInitWithPath(&file, path.constData(), true));
    // Together 1000 bytes, one more than the 999 that are flushed: the second write crosses the
    // mark after its 399th byte and leaves one byte in the buffer.
    const QByteArray first(600, 'a'), second(400, 'b');
    FLTFileWriteBytes(&file, first.constData(), size_t(first.size()));
    FLTFileWriteBytes(&file, second.constData(), size_t(second.size()));
    // writtenLength counts what has left the buffer, so until the close it trails the bytes handed
    // in by bufferedLength.
    EXPECT_EQ(file.writtenLength, 999u);
    EXPECT_EQ(file.bufferedLength, 1u);
    uint64_t offset = 0;
    // The close flushes the last byte before it reports the offset, so 999 + 1 gives 1000, the
    // same as the size on disk.
    ASSERT_TRUE(FLTFileCloseWithOffset(&file, &offset));
    EXPECT_EQ(offset, 1000u);
    EXPECT_EQ(QFile(QString::fromUtf8(path)).size(), 1000);
}

TEST(FLTFile, HexTextOfAMegabyteStaysWhole) {
    const QByteArray text(1024 * 1024, 'x');
    // The value becomes two hex digits per byte, so 2 MiB of text in one entry, which must arrive
    // without a cut or a gap.
    const QByteArray line = written([&](FLTFile* f) { section(f, [&] { FLTFileWriteHashEntryHexEncodedString(f, "h", text.constData()); }); });
    const QVariantList sections = FLTFileParseSections(line);
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(QByteArray::fromHex(sections[0].toMap()["s"].toMap()["h"].toByteArray()), text);
}

TEST(FLTFileReader, KeepsIntegersExactAndSkipsTornLines) {
    // The numbers are chosen to break a reader that goes through double or a signed type: the
    // first is above the int64 range, and 9007199254740993 is 2^53 + 1, which a double cannot
    // represent. The last line has no newline and stops inside an array, as when a writer dies
    // midway.
    const QByteArray bytes = "{\"a\":{\"big\":18446744073709551615,\"odd\":9007199254740993,\"neg\":-9223372036854775808}}\n"
                             "not json\n"
                             "{\"b\":[1,\"x\\u00e9\\ud83d\\ude00\",null,true]}\n"
                             "{\"c\":{\"torn\":[1,2";
    const QVariantList sections = FLTFileParseSections(bytes);
    // Two of the four lines are valid. The one after the bad line is still read, so an error costs
    // its own line and not the rest of the file.
    ASSERT_EQ(sections.size(), 2);
    const QVariantMap a = sections[0].toMap()["a"].toMap();
    EXPECT_EQ(a["big"].toULongLong(), UINT64_MAX);
    EXPECT_EQ(a["odd"].toULongLong(), 9007199254740993ull);
    EXPECT_EQ(a["neg"].toLongLong(), INT64_MIN);
    const QVariantList b = sections[1].toMap()["b"].toList();
    EXPECT_EQ(b[1].toString(), QString::fromUtf8("x\xc3\xa9\xf0\x9f\x98\x80"));
    EXPECT_TRUE(b[2].isNull());
    EXPECT_TRUE(b[3].toBool());
}

TEST(FLTFileReader, RejectsMalformedJson) {
    // Among these are a number with a leading zero, a raw control character inside a string, text
    // after a complete value, an unknown escape, and a high surrogate followed by an escape that
    // is not a low one.
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "01", "\"\x01\"", "{\"a\":1}x", "tru", "\"\\x\"", "[\"\\ud800\\u0041\"]"})
        EXPECT_FALSE(FLTRecordJsonParse(QByteArrayView(text)).has_value()) << text;
    // The parser must refuse this and return. One that recursed for each bracket without a depth
    // limit could run out of stack first.
    const QByteArray deep(100000, '[');
    EXPECT_FALSE(FLTRecordJsonParse(deep).has_value());
}

// A record whose writer ran away past the bound reads as its head: the lines that end
// within the first 64 MiB. The file stays, even where an unreadable one would be removed.
TEST(FLTFileReader, AFileAbove64MiBReadsAsItsWholeLinesWithinTheBound) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/huge");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"threads\":[1]}\n{\"last\":2}\n");
    ASSERT_TRUE(file.resize(FLTFileReadLimit - 1)); // sparse: the zero bytes hold no newline
    // resize leaves the write position after the first two lines, so the seek is needed. The
    // newline then takes the last byte within the bound, which ends the run of zeros as a line
    // that is no JSON and is skipped, and the beyond line starts exactly at the bound.
    ASSERT_TRUE(file.seek(FLTFileReadLimit - 1));
    file.write("\n{\"beyond\":3}\n");
    file.close();
    // Being too long does not make a file unreadable, so the result is the same with the flag set
    // and the file is still there on the second pass.
    for (const bool removeIfUnreadable : {false, true}) {
        const std::optional<QVariantList> sections = FLTFileReadSections(path, removeIfUnreadable);
        ASSERT_TRUE(sections.has_value());
        ASSERT_EQ(sections->size(), 2);
        EXPECT_TRUE(sections->at(1).toMap().contains(QStringLiteral("last")));
        EXPECT_TRUE(QFile::exists(path));
    }
    // The head is exactly as long as the limit, and cut tells the caller that the file went on
    // after it.
    bool cut = false;
    const std::optional<QByteArray> head = FLTFileReadHead(path, FLTFileReadLimit, &cut);
    ASSERT_TRUE(head);
    EXPECT_TRUE(cut);
    EXPECT_EQ(head->size(), FLTFileReadLimit);
}
