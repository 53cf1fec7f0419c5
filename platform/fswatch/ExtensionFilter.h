#pragma once
// A set of file extensions tested on the raw bytes of a name, without allocating:
// the part after the last "." compared without regard to ASCII case. Immutable
// after construction: safe to share between threads.

#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ExtensionFilter {
public:
    ExtensionFilter() = default;
    explicit ExtensionFilter(const QStringList& extensions);

    [[nodiscard]] bool matches(std::string_view name) const;
    [[nodiscard]] bool isEmpty() const { return m_extensions.empty(); }
    // "*.ext" patterns of the set, lower-cased, in the order given.
    [[nodiscard]] const std::vector<std::string>& extensions() const { return m_extensions; }

private:
    std::vector<std::string> m_extensions; // lower-cased ASCII
    std::size_t m_longest = 0;
};

} // namespace platform
