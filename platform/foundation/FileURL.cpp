#include "platform/foundation/FileURL.h"

#include <QDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform::FileURL {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when the byte there starts
// none (a stray continuation, an overlong form, a surrogate, past U+10FFFF, cut short).
qsizetype sequenceLength(const QByteArray& bytes, qsizetype at) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    if (at + length > bytes.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

// The UTF-8 runs of `bytes` decoded, each byte outside them written by `stray`.
template <typename Stray>
QString textWithStrayBytes(const QByteArray& bytes, Stray stray) {
    QString text;
    text.reserve(bytes.size());
    qsizetype start = 0; // of the UTF-8 run not yet added
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype length = sequenceLength(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        text += QString::fromUtf8(bytes.constData() + start, at - start);
        stray(text, static_cast<unsigned char>(bytes[at]));
        start = ++at;
    }
    text += QString::fromUtf8(bytes.constData() + start, bytes.size() - start);
    return text;
}

QByteArray workingFolder() {
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return QByteArray("/");
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.data());
}

} // namespace

QByteArray pathOf(const QUrl& url) {
    // Fully encoded, the path is ASCII: plain characters and escapes of its bytes.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QUrl withPath(const QByteArray& path) {
    if (isUtf8(path))
        return QUrl::fromLocalFile(QString::fromUtf8(path));
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(QString::fromLatin1(path.toPercentEncoding("/")), QUrl::StrictMode);
    return url;
}

QByteArray encoded(const QUrl& url) {
    if (!url.isLocalFile())
        return url.toEncoded();
    return "file://" + pathOf(url).toPercentEncoding("/");
}

QByteArray absolutePath(const QByteArray& path) {
    const QByteArray joined = path.startsWith('/') ? path : workingFolder() + '/' + path;
    // Latin-1 maps each byte to one character and back: folding "." and ".." on that
    // text, which only looks at "/" and ".", keeps every other byte as it was.
    return QDir::cleanPath(QString::fromLatin1(joined)).toLatin1();
}

QString distinctText(const QByteArray& path) {
    return textWithStrayBytes(path, [](QString& text, unsigned char byte) {
        text += QChar(QChar::ReplacementCharacter);
        text += QString::number(byte, 16).toUpper().rightJustified(2, u'0');
    });
}

QString readableText(const QByteArray& path) {
    return textWithStrayBytes(path, [](QString& text, unsigned char byte) { text += QChar(char16_t(byte)); });
}

bool isRegularFile(const QUrl& url) {
    if (!url.isLocalFile())
        return false;
    struct stat status {};
    return ::stat(pathOf(url).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isUtf8(const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype length = sequenceLength(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

} // namespace platform::FileURL
