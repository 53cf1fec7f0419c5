/*
 * Looks names up in one process-wide table under a mutex and adds those not yet known while there
 * is room. Names that are too long bypass the table and its lock.
 */
#include "Netvane/UPNPInternedNames.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

class NameTable {
public:
    QString name(std::string_view utf8) {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_names.find(utf8); it != m_names.end())
            return it->second;
        const QString converted = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        // Checked after the lookup, so a full table still serves the names it has.
        if (m_names.size() >= UPNPInternedNames::maximumCount)
            return converted;
        // Never freed: every string made from it may be anywhere, for as long as the process runs.
        auto* kept = new QChar[size_t(converted.size()) + 1];
        std::copy(converted.cbegin(), converted.cend(), kept);
        kept[converted.size()] = QChar();
        // fromRawData does not copy, so the string is valid only while `kept` exists.
        const QString name = QString::fromRawData(kept, converted.size());
        m_names.emplace(std::string(utf8), name);
        return name;
    }

private:
    struct Hash {
        using is_transparent = void;
        // Hashing a view, with the transparent equality, lets find run without building a
        // std::string for each lookup.
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_names;
};

NameTable& table() {
    static auto* const names = new NameTable(); // used while the program exits, never freed
    return *names;
}

} // namespace

QString UPNPInternedNames::name(std::string_view utf8) {
    if (utf8.size() > maximumLength)
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    return table().name(utf8);
}
