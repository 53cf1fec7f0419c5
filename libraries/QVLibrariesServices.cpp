/*
 * Fills the catalogue's function slots with the libraries' implementations, so that catalogue code
 * can hash, wrap and open files through those slots without naming these classes. The lambdas
 * capture no state of their own and forward their arguments, converting results where the two
 * sides differ.
 */
#include "libraries/QVLibrariesServices.h"

#include "catalogue/QVFileServices.h"
#include "libraries/QVFile.h"
#include "libraries/QVFileItem.h"
#include "libraries/QVFilesystemFile.h"
#include "libraries/QVURLFile.h"
#include "subtitles/QVSubtitles.h"

void registerLibrariesServices() {
    QVFileServices::setMovieHashFunction(
        [](const std::shared_ptr<QVFileProtocol>& file, const QVFileServices::MovieHashCompletion& completion) {
            QVFile::movieHashWithFile(file, [completion](quint64 hash, qint64 size,
                                                         const std::optional<platform::Error>& error) {
                // A negative size becomes 0 before the unsigned conversion; -1 would otherwise
                // turn into 18446744073709551615.
                if (completion)
                    completion(hash, quint64(std::max<qint64>(size, 0)), error);
            });
        });
    QVFileServices::setItemWithFileFunction(
        [](const std::shared_ptr<QVFileProtocol>& file) -> std::shared_ptr<QVItem> {
            return QVFileItem::itemWithFile(file);
        });
    QVFileServices::setFileWithFileURLFunction([](const QUrl& url) -> std::shared_ptr<QVFileProtocol> {
        return QVFilesystemFile::fileWithFileURL(url);
    });
    QVFileServices::setFileWithRemoteURLFunction([](const QUrl& url) -> std::shared_ptr<QVFileProtocol> {
        return QVURLFile::fileWithRemoteURL(url);
    });
    // Subtitle files lying beside a local video: none found is an empty answer.
    QVFileItem::setSideSubtitlesFunction(
        [](const QUrl& fileURL, const QVPlayableItem::URLsCompletion& completion) {
            QVSubtitles::subtitlesWithFileURL(
                fileURL, [completion](const std::optional<QList<QUrl>>& urls,
                                      const std::optional<platform::Error>& error) {
                    // The list may be absent; the receiver then gets an empty one, with the error
                    // passed on unchanged.
                    if (completion)
                        completion(urls.value_or(QList<QUrl>()), error);
                });
        });
}
