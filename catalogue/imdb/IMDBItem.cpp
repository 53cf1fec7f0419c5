/*
 * Gives each property of a catalogue title a locked getter and setter. All of them go through the
 * two helpers below and share the item's single mutex. Each call is atomic by itself, but a
 * sequence of calls is not: another thread may change the item between reading year() and
 * endYear().
 */
#include "catalogue/imdb/IMDBItem.h"

using namespace Qt::StringLiterals;

namespace {

// Returns by value, so the copy is made while the lock is still held.
template <typename T> T read(std::mutex& mutex, const T& field) {
    std::lock_guard lock(mutex);
    return field;
}

// Takes the mutex itself, so it must not be called with that mutex already held.
template <typename T> void write(std::mutex& mutex, T& field, const T& value) {
    std::lock_guard lock(mutex);
    field = value;
}

} // namespace

QString IMDBItem::imdbId() const {
    return read(m_mutex, m_imdbId);
}
void IMDBItem::setImdbId(const QString& imdbId) {
    write(m_mutex, m_imdbId, imdbId);
}
qint64 IMDBItem::type() const {
    return read(m_mutex, m_type);
}
// Stores any number as it comes; nothing here limits it to the values of Type.
void IMDBItem::setType(qint64 type) {
    write(m_mutex, m_type, type);
}
QString IMDBItem::title() const {
    return read(m_mutex, m_title);
}
void IMDBItem::setTitle(const QString& title) {
    write(m_mutex, m_title, title);
}
qint64 IMDBItem::year() const {
    return read(m_mutex, m_year);
}
void IMDBItem::setYear(qint64 year) {
    write(m_mutex, m_year, year);
}
qint64 IMDBItem::endYear() const {
    return read(m_mutex, m_endYear);
}
void IMDBItem::setEndYear(qint64 endYear) {
    write(m_mutex, m_endYear, endYear);
}
QDateTime IMDBItem::released() const {
    return read(m_mutex, m_released);
}
void IMDBItem::setReleased(const QDateTime& released) {
    write(m_mutex, m_released, released);
}
QStringList IMDBItem::countries() const {
    return read(m_mutex, m_countries);
}
void IMDBItem::setCountries(const QStringList& countries) {
    write(m_mutex, m_countries, countries);
}
float IMDBItem::score() const {
    return read(m_mutex, m_score);
}
void IMDBItem::setScore(float score) {
    write(m_mutex, m_score, score);
}
qint64 IMDBItem::votes() const {
    return read(m_mutex, m_votes);
}
void IMDBItem::setVotes(qint64 votes) {
    write(m_mutex, m_votes, votes);
}
QString IMDBItem::imageURL() const {
    return read(m_mutex, m_imageURL);
}
void IMDBItem::setImageURL(const QString& imageURL) {
    write(m_mutex, m_imageURL, imageURL);
}

// Locks once and reads the fields directly, so title and id belong together. Calling title() here
// would lock the non-recursive mutex a second time.
QString IMDBItem::description() const {
    std::lock_guard lock(m_mutex);
    // Title and id are filled in by one arg() call, so a "%3" inside a title is not taken for a
    // placeholder.
    return u"<IMDBItem: 0x%1 %2 - %3>"_s.arg(reinterpret_cast<quintptr>(this), 0, 16).arg(m_title, m_imdbId);
}
