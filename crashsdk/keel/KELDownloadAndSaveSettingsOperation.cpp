/*
 * Downloads the settings document and swaps it in for the stored one. The constructor settles
 * whether the advertising token may be sent, and main() clears leftovers and starts the download.
 * The client's completion callback passes the downloaded file to save(), which checks, copies and
 * renames it. Every outcome, including a missing client, ends in finish(), which records the
 * error, tells the delegate and marks the operation done.
 */
#include "crashsdk/keel/KELDownloadAndSaveSettingsOperation.h"

#include "crashsdk/base/KELLog.h"
#include "crashsdk/keel/KELApplication.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

// The top level must be an object: valid JSON holding an array is refused, as is a file that
// cannot be opened.
bool isJSONObjectFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error{};
    return QJsonDocument::fromJson(file.readAll(), &error).isObject() && error.error == QJsonParseError::NoError;
}

} // namespace

KELDownloadAndSaveSettingsOperation::KELDownloadAndSaveSettingsOperation(Parameters parameters)
    : KELNetworkOperation(parameters.APIKey), parameters_(std::move(parameters)) {
    // The token is cleared in the operation's own parameters, so settingsRequest() later finds it
    // empty and leaves its header out altogether.
    if (!KELApplicationAllowsDeviceIdentifierReporting()) {
        parameters_.advertisingToken.clear();
        KELLog::debug(u"[Keel] Suppressing device identifier reporting"_s);
    }
}

KELURLRequest KELDownloadAndSaveSettingsOperation::settingsRequest() const {
    KELURLRequest request = mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(parameters_.settingsURL);
    request.method = "GET";
    request.setValue("Accept", "application/json");
    request.setValue("X-Faultline-Installation-ID", parameters_.installIdentifier.toUtf8());
    request.setValue("X-Faultline-Device-Model", KELHostGetModel().toUtf8());
    request.setValue("X-Faultline-OS-Build-Version", KELHostGetOSBuildVersion().toUtf8());
    request.setValue("X-Faultline-OS-Display-Version", KELHostGetOSDisplayVersion().toUtf8());
    request.setValue("X-Faultline-API-Client-Version", KELSDK::version.toUtf8());
    if (!parameters_.advertisingToken.isEmpty())
        request.setValue("X-Faultline-Advertising-Token", parameters_.advertisingToken.toUtf8());
    return request;
}

void KELDownloadAndSaveSettingsOperation::main() {
    // Copies a kill left between copy and rename (up to the 16 MiB body cap each); this
    // launch's only download has not begun yet.
    const QDir settings(parameters_.settingsDirectoryPath);
    // The pattern needs a middle part and the ".part" ending, so "settings.json" itself is not
    // matched.
    for (const QString& stale : settings.entryList({u"settings.json.*.part"_s}, QDir::Files | QDir::Hidden))
        parameters_.fileManager->removeItem(settings.filePath(stale));
    const std::shared_ptr<KELNetworkClient> client = parameters_.networkClient.lock();
    if (!client)
        return finish(KELNetworkResponseHandler::errorForCode(KELNetworkError::noTask));
    // The callback holds a shared reference, which keeps the operation alive until the client lets
    // go of the callback, even if its creator has dropped it.
    auto self = std::static_pointer_cast<KELDownloadAndSaveSettingsOperation>(shared_from_this());
    client->startDownloadTaskWithRequest(
        settingsRequest(), 1,
        [self](const KELNetworkPayload& payload, const KELURLResponse&, const KELOptionalError& error) {
            // A failed transfer is reported as it came, without looking at the payload; otherwise
            // the result of save() becomes the operation's result.
            self->finish(error ? error : self->save(payload.fileURL));
        });
}

KELOptionalError KELDownloadAndSaveSettingsOperation::save(const QString& downloaded) {
    KELFileManager& files = *parameters_.fileManager;
    // Only a settings document replaces the stored one: a junk answer would be removed at
    // its first read and leave the kit with no settings at all.
    if (!isJSONObjectFile(downloaded)) {
        const KELError error{u"NSCocoaErrorDomain"_s, 3840,
                             {{u"NSLocalizedDescription"_s, u"The settings downloaded are not a JSON object."_s}}};
        KELLog::log(u"[Keel] Unable to complete settings download %1"_s.arg(error.localizedDescription()));
        return error;
    }
    files.createDirectory(parameters_.settingsDirectoryPath);
    // A fresh UUID keeps two saves from sharing a part file. The name must keep matching the
    // pattern in main(), or leftovers would pile up.
    const QString part = parameters_.settingsDirectoryPath + u"/settings.json."_s +
                         QUuid::createUuid().toString(QUuid::Id128) + u".part"_s;
    // Kept apart from the move's result so that the error below can tell which step failed: 640
    // for the copy, 516 for the move.
    const bool copied = files.copyItem(downloaded, part);
    if (copied && files.moveItem(part, parameters_.settingsFilePath))
        return std::nullopt;
    // Runs after either failure, since a copy that failed midway may have left part of the file
    // behind.
    files.removeItem(part);
    const KELError error{u"NSCocoaErrorDomain"_s, copied ? 516 : 640,
                         {{u"NSLocalizedDescription"_s, copied ? u"The settings could not be moved into place."_s
                                                               : u"The settings could not be written."_s},
                          {u"NSFilePath"_s, parameters_.settingsFilePath}}};
    KELLog::log(u"[Keel] Unable to complete settings download %1"_s.arg(error.localizedDescription()));
    return error;
}

void KELDownloadAndSaveSettingsOperation::finish(const KELOptionalError& error) {
    {
        // The lock covers only the assignment. It is released before the delegate is called,
        // because a delegate that asks for error() would otherwise block on the same mutex.
        std::lock_guard lock(errorMutex_);
        error_ = error;
    }
    if (const auto delegate = parameters_.delegate.lock())
        delegate->operationDidDownloadAndSaveSettingsWithError(*this, error);
    // Comes last, so the error is stored and the delegate has returned by the time the operation
    // counts as done.
    markDone();
}

KELOptionalError KELDownloadAndSaveSettingsOperation::error() const {
    // Returns a copy taken under the lock. No error is the answer both before the end and after
    // success, so it does not show that the operation has finished.
    std::lock_guard lock(errorMutex_);
    return error_;
}
