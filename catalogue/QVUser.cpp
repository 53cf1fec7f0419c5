/*
 * Creates the signed-in account from a service reply or from a saved archive, and turns it back
 * into an archive map. Both factories fill a fresh object before anyone else can see it, so they
 * write the fields without the lock; later access goes through the mutex. Loading saved bytes
 * needs the class decoder registered with the archiver first.
 */
#include "catalogue/QVUser.h"

#include "catalogue/QVJSONValues.h"

using namespace Qt::StringLiterals;

// Must stay above the load-time registration further down: statics of one source file are
// initialised in order, and the registration passes this name on.
const QString QVUser::ArchiveClassName = u"QVUser"_s;

namespace {

// These are the archive's own keys, not the service's: the token is "accessToken" here but
// "access_token" in a reply, and the picture "imageURL" rather than "image". Renaming one would
// lose that value from archives already saved.
const QString UsernameKey = u"username"_s;
const QString EmailKey = u"email"_s;
const QString AccessTokenKey = u"accessToken"_s;
const QString ImageURLKey = u"imageURL"_s;

// Missing values are archived as nulls.
QVariant archived(const QString& text) {
    // An empty string is stored like a null one, so the difference does not survive saving.
    return text.isEmpty() ? QVariant() : QVariant(text);
}

QString archivedString(const QVariantMap& archive, const QString& key) {
    return DictionaryQV::stringValue(archive.value(key)).value_or(QString());
}

} // namespace

std::shared_ptr<QVUser> QVUser::userWithDictionary(const QVariantMap& dictionary) {
    const QString username = QVJSONValues::stringForKey(dictionary, u"username"_s);
    const QString accessToken = QVJSONValues::stringForKey(dictionary, u"access_token"_s);
    if (username.isEmpty() || accessToken.isEmpty())
        return nullptr;
    auto user = std::make_shared<QVUser>();
    user->m_username = username;
    user->m_accessToken = accessToken;
    user->m_email = QVJSONValues::stringForKey(dictionary, u"email"_s);
    user->m_imageURL = QVJSONValues::urlForKey(dictionary, u"image"_s);
    return user;
}

// Does not insist on a name and a token as userWithDictionary() does, so the result is never null
// but may be a user without either.
std::shared_ptr<QVUser> QVUser::userWithArchive(const QVariantMap& archive) {
    auto user = std::make_shared<QVUser>();
    user->m_username = archivedString(archive, UsernameKey);
    user->m_email = archivedString(archive, EmailKey);
    user->m_accessToken = archivedString(archive, AccessTokenKey);
    // A null written by encode() converts to an empty URL, so it loads as no picture, just like a
    // missing key.
    if (archive.contains(ImageURLKey))
        user->m_imageURL = archive.value(ImageURLKey).toUrl();
    return user;
}

void QVUser::registerArchiveClass() {
    static std::once_flag once;
    // Start-up and the first load may both arrive here, perhaps on different threads; the flag
    // lets one registration through and makes the others wait for it.
    std::call_once(once, [] {
        platform::KeyedArchiver::registerClass(ArchiveClassName, [](const QVariantMap& archive) {
            return std::static_pointer_cast<platform::Archivable>(userWithArchive(archive));
        });
    });
}

namespace {
// The class registers itself as it is loaded (only a decoder goes into the archiver's table),
// so whoever reads a saved user first finds the class known, in any order of start-up.
const bool RegisteredAtLoad = (QVUser::registerArchiveClass(), true);
} // namespace

std::shared_ptr<QVUser> QVUser::userWithArchivedData(const QByteArray& data) {
    // Covers a call made during start-up, before this file's own statics have been initialised.
    registerArchiveClass();
    // The cast yields null when the bytes hold an object of another class.
    return std::dynamic_pointer_cast<QVUser>(platform::KeyedArchiver::unarchiveObject(data));
}

QVariantMap QVUser::encode() const {
    // One lock spans all four fields, so the archive never mixes values from before and after a
    // single setter call.
    std::lock_guard lock(m_mutex);
    return {
        {UsernameKey, archived(m_username)},
        {EmailKey, archived(m_email)},
        {AccessTokenKey, archived(m_accessToken)},
        {ImageURLKey, m_imageURL.isEmpty() ? QVariant() : QVariant(m_imageURL)},
    };
}

// The getters return copies made under the lock; a reference would be read after the lock is
// released.
QString QVUser::username() const {
    std::lock_guard lock(m_mutex);
    return m_username;
}

void QVUser::setUsername(const QString& username) {
    std::lock_guard lock(m_mutex);
    m_username = username;
}

QString QVUser::email() const {
    std::lock_guard lock(m_mutex);
    return m_email;
}

void QVUser::setEmail(const QString& email) {
    std::lock_guard lock(m_mutex);
    m_email = email;
}

QString QVUser::accessToken() const {
    std::lock_guard lock(m_mutex);
    return m_accessToken;
}

void QVUser::setAccessToken(const QString& accessToken) {
    std::lock_guard lock(m_mutex);
    m_accessToken = accessToken;
}

QUrl QVUser::imageURL() const {
    std::lock_guard lock(m_mutex);
    return m_imageURL;
}

void QVUser::setImageURL(const QUrl& imageURL) {
    std::lock_guard lock(m_mutex);
    m_imageURL = imageURL;
}
