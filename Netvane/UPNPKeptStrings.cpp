/*
 * Turns UTF-8 text into QStrings through two separate tables, one for names and one for values,
 * each with its own bounds and mutex. A lookup checks the length first, then searches under the
 * lock; only a miss with room left copies the text into permanent memory. The caller gets the same
 * text either way, only its storage differs.
 */
#include "Netvane/UPNPKeptStrings.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace {

QString convert(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

class KeptTable {
public:
    KeptTable(size_t maximumCount, size_t maximumLength)
        : m_maximumCount(maximumCount)
        , m_maximumLength(maximumLength) {}

    QString text(std::string_view utf8) {
        if (utf8.size() > m_maximumLength)
            return convert(utf8);
        std::lock_guard lock(m_mutex);
        // The transparent hash and std::equal_to<> let find() take the view itself, so a hit
        // builds no std::string.
        if (const auto it = m_texts.find(utf8); it != m_texts.end())
            return it->second;
        const QString converted = convert(utf8);
        // Nothing is evicted: a full table still answers for the texts it holds.
        if (m_texts.size() >= m_maximumCount)
            return converted;
        // Never freed: every string made from it may be anywhere, for as long as the process runs.
        auto* kept = new QChar[size_t(converted.size()) + 1];
        std::copy(converted.cbegin(), converted.cend(), kept);
        // The string's length leaves this terminator out: "res" takes four QChars and reports
        // three.
        kept[converted.size()] = QChar();
        const QString text = QString::fromRawData(kept, converted.size());
        m_texts.emplace(std::string(utf8), text);
        return text;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    const size_t m_maximumCount;
    const size_t m_maximumLength;
    std::mutex m_mutex;
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_texts;
};

// Used while the program exits, never freed.
KeptTable& names() {
    static auto* const table = new KeptTable(UPNPKeptStrings::maximumNames, UPNPKeptStrings::maximumNameLength);
    return *table;
}

KeptTable& values() {
    static auto* const table = new KeptTable(UPNPKeptStrings::maximumValues, UPNPKeptStrings::maximumValueLength);
    return *table;
}

} // namespace

QString UPNPKeptStrings::name(std::string_view utf8) { return names().text(utf8); }
QString UPNPKeptStrings::value(std::string_view utf8) { return values().text(utf8); }
