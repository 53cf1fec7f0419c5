/*
 * Turns a path's bytes into the names a local file is shown, stored and looked up under. The
 * constructors fix the bytes, their text and the URL, and each name then comes from displayName(),
 * which joins the season in the parent folder's name to the episode number at the start of the
 * file's name. The three public names differ only in the text form of the path they pass in, and
 * for a UTF-8 path all three are the same cached string.
 */
#include "libraries/QVFilesystemFile.h"

#include "catalogue/imdb/IMDBParser.h"
#include "platform/foundation/FileURL.h"

#include <QRegularExpression>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

QString lastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// Empty when there is no folder to name: "05 Pilot.mkv" has no slash and "/05 Pilot.mkv" has its
// only one at position 0.
QString parentFolderName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QString() : lastComponent(path.left(slash));
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

// The path is copied into both arguments rather than moved, because their order of evaluation is
// not fixed and a move could empty it before withPath() reads it.
QVFilesystemFile::QVFilesystemFile(QByteArray nativePath, qint64 fileSize)
    : QVFilesystemFile(nativePath, platform::FileURL::withPath(nativePath), fileSize) {}

// The text is made from m_nativePath, not from the parameter, which has been moved from by then;
// this relies on m_nativePath being declared before m_path.
QVFilesystemFile::QVFilesystemFile(QByteArray nativePath, QUrl url, qint64 fileSize)
    : m_nativePath(std::move(nativePath))
    , m_path(platform::FileURL::displayText(m_nativePath))
    , m_url(std::move(url))
    , m_fileSize(fileSize) {}

std::shared_ptr<QVFilesystemFile> QVFilesystemFile::fileWithFileURL(const QUrl& url) {
    if (!url.isLocalFile())
        return nullptr;
    return std::make_shared<QVFilesystemFile>(platform::FileURL::pathOf(url), url, -1);
}

QString QVFilesystemFile::basename() const {
    std::call_once(m_basenameOnce, [this] { m_basename = displayName(m_path); });
    return m_basename;
}

QString QVFilesystemFile::positionKey() const {
    // A UTF-8 path keeps the key it always had: positions stored before still match.
    if (platform::FileURL::isUtf8(m_nativePath))
        return basename();
    return displayName(platform::FileURL::distinctText(m_nativePath));
}

QString QVFilesystemFile::identificationName() const {
    if (platform::FileURL::isUtf8(m_nativePath))
        return basename();
    return displayName(platform::FileURL::readableText(m_nativePath));
}

// For "/tv/Some Show S02/05 Pilot.mkv" the file gives episode 5 and the folder gives "Some Show"
// and season 2, so the result is "Some Show S02E05", without title or extension. If either half
// fails, the file's own name is returned whole.
QString QVFilesystemFile::displayName(const QString& path) {
    const QString name = lastComponent(path);
    qint64 episode = 0;
    QString showName;
    qint64 season = 0;
    // Numbers past 32 bits are no episode code: such a name keeps its own form.
    const auto fits = [](qint64 value) { return value <= std::numeric_limits<qint32>::max(); };
    if (filenameLooksLikeBareEpisode(name, &episode) && fits(episode)
        && extractShowNameAndSeasonFromName(parentFolderName(path), &showName, &season) && fits(season))
        return u"%1 S%2E%3"_s.arg(showName)
            .arg(qint32(season), 2, 10, QLatin1Char('0'))
            .arg(qint32(episode), 2, 10, QLatin1Char('0'));
    return name;
}

// "05 Pilot.mkv" and "e05 Pilot.mkv" give 5; "05.mkv" is refused, since a dot and not white space
// follows the digits. `episode` may be null and is written only on success.
bool QVFilesystemFile::filenameLooksLikeBareEpisode(const QString& name, qint64* episode) {
    const QByteArray bytes = name.toUtf8();
    qsizetype i = 0;
    if (bytes.isEmpty())
        return false;
    if (bytes[0] == 'e' || bytes[0] == 'E')
        ++i;
    const qsizetype digitsStart = i;
    quint64 value = 0;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') {
        // Saturate rather than wrap on absurdly long digit runs.
        value = value > quint64(1) << 60 ? value : value * 10 + quint64(bytes[i] - '0');
        ++i;
    }
    if (i == digitsStart || i >= bytes.size() || !isSpace(bytes[i]))
        return false;
    // The loop can stop at a value above the signed 64-bit maximum, so it is clamped before the
    // cast to keep it from turning negative.
    if (episode)
        *episode = qint64(std::min<quint64>(value, quint64(std::numeric_limits<qint64>::max())));
    return true;
}

bool QVFilesystemFile::extractShowNameAndSeasonFromName(const QString& name, QString* showName, qint64* season) {
    static const QRegularExpression pattern(u"(S|season)\\s*?(\\d+)"_s, QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    if (showName)
        *showName = IMDBParser::stringByTrimmingString(name.left(match.capturedStart()));
    if (season)
        *season = match.captured(2).toLongLong();
    return true;
}
