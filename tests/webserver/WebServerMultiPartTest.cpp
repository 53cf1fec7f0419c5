/*
 * Drives the multipart form parser the way a connection would: create a request, prepare it, open
 * it, write the body in pieces and close it. One large sample body is cut in two at every possible
 * position to show that the parser keeps its state between writes, and then its fields and
 * uploaded files are compared. The other tests look at malformed bodies, the size bound on fields
 * held in memory, and the temporary files, which belong to the request and disappear with it.
 */
#include "webserver/_WSInternalWebServerMultiPartFormRequest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/webserver/WebServerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Holds text outside the first boundary and after the last one, a text field, a binary field, a
// file and a nested multipart with two files. The upload's content includes a NUL byte and
// "\r\n-XyZ", which starts like a boundary but lacks a dash.
const char kForm[] = "preamble\r\n"
                     "--XyZ\r\n"
                     "Content-Disposition: form-data; name=\"title\"\r\n"
                     "\r\n"
                     "h\xc3\xa9llo\r\n"
                     "--XyZ\r\n"
                     "Content-Disposition: form-data; name=\"blob\"\r\n"
                     "Content-Type: application/octet-stream\r\n"
                     "\r\n"
                     "\x01\x02\r\n"
                     "--XyZ\r\n"
                     "Content-Disposition: form-data; name=\"upload\"; filename=\"a.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n"
                     "\r\n"
                     "file\r\n-XyZ\0bytes\r\n"
                     "--XyZ\r\n"
                     "Content-Disposition: form-data; name=\"files\"\r\n"
                     "Content-Type: multipart/mixed; boundary=inner\r\n"
                     "\r\n"
                     "--inner\r\n"
                     "Content-Disposition: file; filename=\"one.txt\"\r\n"
                     "\r\n"
                     "one\r\n"
                     "--inner\r\n"
                     "Content-Disposition: file; filename=\"two.txt\"\r\n"
                     "\r\n"
                     "\r\n"
                     "--inner--\r\n"
                     "\r\n"
                     "--XyZ--\r\n"
                     "epilogue";

std::shared_ptr<_WSInternalWebServerMultiPartFormRequest>
makeForm(const QString& type = u"multipart/form-data; boundary=XyZ"_s) {
    return _WSInternalWebServerMultiPartFormRequest::create(
        u"POST"_s, QUrl(u"/f"_s), {{u"Content-Type"_s, type}, {u"Transfer-Encoding"_s, u"chunked"_s}},
        u"/f"_s, {});
}

// Writes the body as two pieces and stops at the first step that fails, so a false result can come
// from open, write or close. Empty pieces, which occur when the split is at either end, are not
// written.
bool feed(_WSInternalWebServerMultiPartFormRequest& request, const QByteArray& body, qsizetype split) {
    request.prepareForWriting();
    if (!request.performOpen(nullptr))
        return false;
    for (const QByteArray& piece : {body.left(split), body.mid(split)}) {
        if (!piece.isEmpty() && !request.performWriteData(piece, nullptr))
            return false;
    }
    return request.performClose(nullptr);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    // The marker keeps a file that is absent apart from one that exists but is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(WebServerMultiPart, FieldsFilesAndNestedPartsAtEverySplit) {
    // The length is given explicitly because the sample contains a NUL, at which a conversion from
    // a plain C string would stop. Subtracting one leaves out the literal's terminator.
    const QByteArray form(kForm, sizeof(kForm) - 1);
    // Runs from 0 to the full size inclusive, so boundaries, header lines and line breaks are each
    // cut at every byte, and the whole body also goes through in one write.
    for (qsizetype split = 0; split <= form.size(); ++split) {
        auto request = makeForm();
        ASSERT_TRUE(feed(*request, form, split)) << split;
        ASSERT_EQ(request->arguments().size(), 2) << split;
        EXPECT_EQ(request->firstArgumentForControlName(u"title"_s)->string(), u"héllo"_s);
        EXPECT_EQ(request->firstArgumentForControlName(u"title"_s)->contentType(), u"text/plain"_s);
        EXPECT_EQ(request->firstArgumentForControlName(u"blob"_s)->data(), QByteArray("\x01\x02"));
        // A field with a binary type offers its bytes but no string, even though 01 02 would be
        // valid text.
        EXPECT_FALSE(request->firstArgumentForControlName(u"blob"_s)->string());
        ASSERT_EQ(request->files().size(), 3) << split;
        EXPECT_EQ(request->files().at(0)->fileName(), u"a.bin"_s);
        // The count is 4 for "file", 2 for the line break, 4 for "-XyZ", 1 for the NUL and 5 for
        // "bytes": 16. The line break before the real boundary is not part of the content.
        EXPECT_EQ(contents(request->files().at(0)->temporaryPath()), QByteArray("file\r\n-XyZ\0bytes", 16));
        // Nested parts carry no name of their own; they take the control name of the outer part
        // that contains them.
        EXPECT_EQ(request->files().at(1)->controlName(), u"files"_s);
        EXPECT_EQ(contents(request->files().at(1)->temporaryPath()), "one");
        EXPECT_EQ(request->files().at(2)->fileName(), u"two.txt"_s);
        // An upload without content still produces a file, since a missing one would read as
        // "<missing>".
        EXPECT_EQ(contents(request->files().at(2)->temporaryPath()), "");
    }
}

TEST(WebServerMultiPart, UploadsArePrivateAndGoWithTheRequest) {
    QString path;
    {
        auto request = makeForm();
        ASSERT_TRUE(feed(*request,
                         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; "
                         "filename=\"x\"\r\n\r\nsecret\r\n--XyZ--\r\n",
                         10));
        ASSERT_EQ(request->files().size(), 1);
        path = request->files().first()->temporaryPath();
        struct stat info {};
        // The mode is read while the request is alive, because the file is removed when the block
        // ends.
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask leaves the permission bits alone: read and write for the owner, nothing for
        // group or others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST(WebServerMultiPart, MalformedBodiesFail) {
    const QByteArray cases[] = {
        // The boundary right at the start of a part's content leaves no room for its line break.
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--XyZ\r\n",
        // No usable disposition.
        "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--XyZ--\r\n",
        // Header bytes that are not UTF-8.
        "--XyZ\r\nContent-Disposition: form-data; name=\"\xff\"\r\n\r\nx\r\n--XyZ--\r\n",
        // No closing boundary; white space after a boundary.
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n",
        "--XyZ \r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--XyZ--\r\n",
        // A nested part without a boundary.
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: "
        "multipart/mixed\r\n\r\nx\r\n--XyZ--\r\n",
    };
    for (const QByteArray& body : cases) {
        auto request = makeForm();
        // Nothing here says which step has to fail; a body without its closing boundary, for
        // instance, can be known as incomplete only at close.
        EXPECT_FALSE(feed(*request, body, body.size() / 2)) << body.constData();
    }
    // A missing boundary and one with a letter outside ASCII both let the request be created; the
    // failure comes at open, with a description the caller can show.
    for (const QString& type : {u"multipart/form-data"_s, u"multipart/form-data; boundary=\"é\""_s}) {
        auto request = makeForm(type);
        request->prepareForWriting();
        std::optional<platform::Error> error;
        EXPECT_FALSE(request->performOpen(&error));
        EXPECT_EQ(error->localizedDescription(), u"Failed starting to parse multipart form data"_s);
    }
}

TEST(WebServerMultiPart, FailedUploadsLeaveNoTemporaryFiles) {
    // Uploads go to the temporary folder: point it at a private one and look at what stays.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray savedTMPDIR = qgetenv("TMPDIR");
    // Has to be set before the requests are made, so that their uploads land in the empty folder.
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
    const QByteArray fileHead = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n";
    const QByteArray cases[] = {
        // Cut off in the middle of a file part, after part of it was written out.
        fileHead + QByteArray(20000, 'd'),
        // A boundary right at the start of a file part's content.
        fileHead + "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--XyZ--\r\n",
        // A second file part that is never finished, after a complete one.
        fileHead + "kept\r\n" + fileHead + "lost",
    };
    for (const QByteArray& body : cases) {
        {
            // The inner block destroys the request before the folder is examined, so files removed
            // at failure and files removed by the destructor both count as gone.
            auto request = makeForm();
            EXPECT_FALSE(feed(*request, body, body.size() / 3)) << body.left(120).constData();
        }
        // Hidden entries are included, so a leftover file whose name starts with a dot would be
        // noticed too.
        EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << body.left(120).constData();
    }
    qputenv("TMPDIR", savedTMPDIR);
}

TEST(WebServerMultiPart, InMemoryFieldsAreBounded) {
    auto request = makeForm();
    request->setMaximumBodySize(1000);
    request->prepareForWriting();
    ASSERT_TRUE(request->performOpen(nullptr));
    // Opens a field without a file name, whose content is therefore gathered in memory. These
    // headers are far shorter than the bound of 1000 bytes.
    ASSERT_TRUE(
        request->performWriteData("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n", nullptr));
    std::optional<platform::Error> error;
    // The 2000 bytes hold no boundary, so the field is still unfinished; the bound has to act
    // during the write and cannot wait for the part to end.
    EXPECT_FALSE(request->performWriteData(QByteArray(2000, 'x'), &error));
    EXPECT_EQ(error->code(), kWSErrorCodeBodyTooLarge);
}

} // namespace
