#pragma once
// Strings shared within one parse: a Browse result repeats the same few attribute values
// (parent, restrictions, protocol, duration, resolution) on every item, and one shared string
// per value spares an allocation per occurrence. Long values and values past
// the cap are converted each time, so a hostile document cannot grow the table without bound.
// One parse's thread only.

#include <QString>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

class UPNPSharedStrings {
public:
    static constexpr size_t maximumLength = 256;
    static constexpr size_t maximumCount = 4096;

    // The UTF-8 bytes as text; `shared` (optional) tells whether the table had them.
    QString text(std::string_view bytes, bool* shared = nullptr) {
        if (shared)
            *shared = false;
        if (bytes.size() > maximumLength)
            return convert(bytes);
        if (const auto it = m_texts.find(bytes); it != m_texts.end()) {
            if (shared)
                *shared = true;
            return it->second;
        }
        QString converted = convert(bytes);
        if (m_texts.size() < maximumCount)
            m_texts.emplace(std::string(bytes), converted);
        return converted;
    }

private:
    static QString convert(std::string_view bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }

    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_texts;
};

// Byte equality of two short texts, compared in words here: a call into the C library's
// compare costs more than these few bytes.
inline bool UPNPSameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    const char* x = a.data();
    const char* y = b.data();
    size_t left = a.size();
    for (; left >= 8; left -= 8, x += 8, y += 8) {
        std::uint64_t p;
        std::uint64_t q;
        std::memcpy(&p, x, 8);
        std::memcpy(&q, y, 8);
        if (p != q)
            return false;
    }
    for (; left > 0; --left, ++x, ++y)
        if (*x != *y)
            return false;
    return true;
}

// The last few texts read in one place (the values of one attribute name, the texts of one
// element name), with their UTF-8 bytes. A listing repeats most of them from one element to
// the next, usually a handful per place: comparing with these costs less than hashing, and
// the slots keep their capacity, so a warmed-up set allocates nothing. One thread only.
class UPNPRecentStrings {
public:
    const QString* find(std::string_view bytes) const {
        for (const Slot& slot : m_slots)
            if (slot.filled && UPNPSameBytes(slot.bytes, bytes))
                return &slot.text;
        return nullptr;
    }
    void keep(std::string_view bytes, const QString& text) {
        Slot& slot = m_slots[m_next];
        slot.bytes.assign(bytes);
        slot.text = text;
        slot.filled = true;
        m_next = (m_next + 1) % m_slots.size();
    }

private:
    struct Slot {
        std::string bytes;
        QString text;
        bool filled = false;
    };
    std::array<Slot, 4> m_slots;
    size_t m_next = 0;
};
