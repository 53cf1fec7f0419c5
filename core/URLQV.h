#pragma once
// URL helpers: the file name of a URL, and the percent-encoding of a value that
// goes into a query. Reentrant; no shared state.

#include <QString>
#include <QUrl>

namespace URLQV {

// The URL's last path component, percent-decoded (an escaped slash stays in the
// name); trailing slashes are ignored.
// "/" for a path made of slashes only, empty for a URL without a path.
[[nodiscard]] QString qvFilename(const QUrl& url);

// `string` in UTF-8 with every byte percent-encoded (upper-case hexadecimal)
// except the letters, the digits and "-", ".", "_", "~". So the characters with a
// meaning in URLs (!*'"();:@&=+$,/?%#[] and the space) are always escaped, and
// the result can stand as a query-parameter value.
[[nodiscard]] QString qvStringByURLEncodingString(const QString& string);

} // namespace URLQV
