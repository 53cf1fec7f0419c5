#pragma once
// File operations that the catalogue calls but the libraries provide: the movie hash
// and the file item that wraps a file. The libraries plug the real functions in at
// start-up (app/ and the command-line tools); until then the hash is absent and no
// file item is made. Safe on any thread.

#include "platform/foundation/Error.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QVFileProtocol;
class QVItem;

namespace QVFileServices {

// Completion of a movie hash: the 64-bit hash and the file size, or an error. Runs
// once, on a thread of the hashing routine.
using MovieHashCompletion =
    std::function<void(quint64 hash, quint64 size, const std::optional<platform::Error>& error)>;
using MovieHashFunction =
    std::function<void(const std::shared_ptr<QVFileProtocol>& file, const MovieHashCompletion& completion)>;
using ItemWithFileFunction = std::function<std::shared_ptr<QVItem>(const std::shared_ptr<QVFileProtocol>& file)>;
using FileWithURLFunction = std::function<std::shared_ptr<QVFileProtocol>(const QUrl& url)>;

void setMovieHashFunction(MovieHashFunction function);
// Empty until the libraries plug a hasher in.
[[nodiscard]] MovieHashFunction movieHashFunction();

void setItemWithFileFunction(ItemWithFileFunction function);
[[nodiscard]] ItemWithFileFunction itemWithFileFunction();

// A file for a file URL (null for any other URL) and a file for any other URL.
void setFileWithFileURLFunction(FileWithURLFunction function);
[[nodiscard]] FileWithURLFunction fileWithFileURLFunction();
void setFileWithRemoteURLFunction(FileWithURLFunction function);
[[nodiscard]] FileWithURLFunction fileWithRemoteURLFunction();

} // namespace QVFileServices
