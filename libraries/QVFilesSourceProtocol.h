#pragma once
// A source of files that a files library reads and follows: every file it holds once
// its first gathering is done, and later changes posted as
// QVFilesSourceDidChangeFilesNotification on the main thread (object: the source's
// QVFilesSourceProtocol pointer; user info "AddedFiles" and "RemovedFiles", each a
// QVFilesSourceProtocol::FileList in a QVariant). Implementations say which thread
// may call them.

#include "catalogue/QVFileProtocol.h"

#include <QImage>
#include <QLatin1StringView>
#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>
#include <memory>

inline constexpr QLatin1StringView QVFilesSourceDidChangeFilesNotification{"QVFilesSourceDidChangeFilesNotification"};
inline constexpr QLatin1StringView QVFilesSourceAddedFilesKey{"AddedFiles"};
inline constexpr QLatin1StringView QVFilesSourceRemovedFilesKey{"RemovedFiles"};

class QVFilesSourceProtocol {
public:
    using FileList = QList<std::shared_ptr<QVFileProtocol>>;
    using FilesCompletion = std::function<void(const FileList& files)>;

    virtual ~QVFilesSourceProtocol() = default;

    virtual QString sourceId() const = 0;
    virtual QString libraryTitle() const = 0;
    virtual qint64 libraryType() const = 0;
    virtual QImage libraryImage() const = 0;
    // Every file the source holds once it has finished its first gathering.
    virtual void filesWithCompletion(const FilesCompletion& completion) = 0;
    virtual bool sourceIsRemote() const = 0;
};

Q_DECLARE_METATYPE(QVFilesSourceProtocol::FileList)
