#pragma once
// URL helpers: the file name of a URL, the percent-encoding of a value that goes
// into a query, and text rid of the passwords of the addresses in it. Reentrant; no
// shared state.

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

// `text` with the password taken out of every address in it ("http://ann:secret@host/"
// becomes "http://ann@host/"), also of an address percent-encoded once or twice inside
// another (a key escaped into a URL, an address in a query value). Text without such an
// address comes back as it is. What the program writes (cache keys and rows, log lines)
// goes through it: a password is never kept, and the user name still tells two accounts
// apart.
[[nodiscard]] QString textWithoutPasswords(const QString& text);
// Whether `text` names an address with a password (in any of those forms).
[[nodiscard]] bool holdsPassword(const QString& text);

} // namespace URLQV
