#pragma once
// The file extensions that the application declares in its bundle information
// ("CFBundleDocumentTypes"), which decide the files it may open and list.
// Reentrant; the overload without arguments reads the main bundle, which is thread-safe.

#include <QStringList>
#include <QVariantMap>

namespace BundleQV {

// The strings of each document type's "CFBundleTypeExtensions", in the order of
// the types and of their extensions, unchanged: duplicates stay and nothing is
// lower-cased. Entries of the wrong kind are skipped; no document types give an
// empty list.
[[nodiscard]] QStringList supportedFileTypes(const QVariantMap& infoDictionary);

// The same for the main bundle.
[[nodiscard]] QStringList supportedFileTypes();

} // namespace BundleQV
