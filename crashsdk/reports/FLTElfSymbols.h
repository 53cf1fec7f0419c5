#pragma once
// The symbols of an ELF file read as bytes, for naming return addresses on a later
// launch: its build-id, the link-time address its first loaded byte has, and one symbol
// table (.symtab when the file has one, else .dynsym), searched as the dynamic loader's
// dladdr searches its own: the symbol that contains the address with the highest start.
//
// The bytes are untrusted (a file replaced or truncated since the crash): every offset,
// count and name is bounded by the bytes given. Pure values; any thread.

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

// A value of the file at `offset`, nothing when it does not lie wholly inside.
template <typename T>
std::optional<T> FLTElfReadAt(const QByteArray& file, uint64_t offset) {
    if (offset > uint64_t(file.size()) || sizeof(T) > uint64_t(file.size()) - offset)
        return std::nullopt;
    T value;
    std::memcpy(&value, file.constData() + offset, sizeof(T));
    return value;
}

struct FLTElfSection {
    uint64_t offset = 0; // in the file
    uint64_t size = 0;
    uint64_t address = 0; // link-time
};

// The section of that name with contents inside the file (a 64-bit little-endian file).
std::optional<FLTElfSection> FLTElfFindSection(const QByteArray& file, const char* name);

struct FLTElfSymbol {
    uint64_t start = 0; // link-time address
    uint64_t size = 0;
    uint32_t nameOffset = 0; // into the table's strings
    bool global = false;
};

class FLTElfSymbols {
public:
    // Nothing when the bytes are not a 64-bit little-endian ELF file.
    static std::optional<FLTElfSymbols> read(const QByteArray& file);

    // Lower-case hex; empty when the file has no build-id.
    [[nodiscard]] const QByteArray& buildId() const { return buildId_; }
    [[nodiscard]] uint64_t firstLoadAddress() const { return firstLoadAddress_; }
    [[nodiscard]] bool hasSymtab() const { return hasSymtab_; }
    [[nodiscard]] bool isEmpty() const { return symbols_.empty(); }

    struct Match {
        QByteArray name;
        uint64_t start = 0;
    };
    // The symbol containing the link-time `address`, nothing when none does.
    [[nodiscard]] std::optional<Match> symbolContaining(uint64_t address) const;
    // Where the byte of link-time `address` lies in the file its loadable segments came
    // from; nothing outside their file contents. A debug file keeps the segments of the
    // file it describes (adoptLoadSegments), whose bytes it lacks.
    [[nodiscard]] std::optional<uint64_t> fileOffsetOf(uint64_t address) const;
    void adoptLoadSegments(const FLTElfSymbols& from) { loads_ = from.loads_; }

private:
    struct Segment {
        uint64_t address = 0;
        uint64_t offset = 0;
        uint64_t size = 0; // in the file
    };
    std::vector<Segment> loads_;
    QByteArray buildId_;
    uint64_t firstLoadAddress_ = 0;
    bool hasSymtab_ = false;
    std::vector<FLTElfSymbol> symbols_; // by start
    uint64_t largestSize_ = 0;
    QByteArray strings_;
};
