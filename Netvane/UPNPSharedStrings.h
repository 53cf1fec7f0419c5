#pragma once
// Strings shared within one parse: a Browse result repeats the same few attribute values
// (parent, restrictions, protocol, duration, resolution) on every item, and one shared string
// per value spares an allocation per occurrence. Long values and values past
// the cap are converted each time, so a hostile document cannot grow the table without bound.
// One parse's thread only.

#include <QString>

#include <string>
#include <string_view>
#include <unordered_map>

class UPNPSharedStrings {
public:
    static constexpr size_t maximumLength = 256;
    static constexpr size_t maximumCount = 4096;

    // The UTF-8 bytes as text.
    QString text(std::string_view bytes) {
        if (bytes.size() > maximumLength)
            return convert(bytes);
        if (const auto it = m_texts.find(bytes); it != m_texts.end())
            return it->second;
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
