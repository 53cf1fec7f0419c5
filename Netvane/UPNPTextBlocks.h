#pragma once
// Texts of one parse written side by side into shared blocks. A listing makes a few new
// texts per item (an identifier, a title, addresses): one heap string each, made and later
// freed one by one, costs more than reading them. Here a short ASCII text is a string over
// a piece of a block that it shares with the texts read around it: the block keeps a count
// of the strings over it, as any Qt string does of its copies, and goes with the last of
// them, on whichever thread. Each piece ends with a zero, as every Qt string does; a string
// that finds itself alone on its block may grow over the pieces of texts already gone.
// Other texts (long, not ASCII, empty) are ordinary strings, converted as QString::fromUtf8
// does. A string kept alone holds its whole block (16 KiB).
// One parse's thread; the strings made go anywhere.

#include <QString>

#include <memory>
#include <string_view>

class UPNPTextBlocks {
public:
    static constexpr qsizetype blockLength = 8 * 1024; // UTF-16 units
    static constexpr qsizetype longestShared = 512;

    UPNPTextBlocks() = default;
    ~UPNPTextBlocks();
    UPNPTextBlocks(const UPNPTextBlocks&) = delete;
    UPNPTextBlocks& operator=(const UPNPTextBlocks&) = delete;

    // The UTF-8 bytes as text, equal to QString::fromUtf8 of them.
    QString text(std::string_view utf8);

private:
    void dropBlock();

    // Counts taken on a block up front: each string takes at least two units (its text and
    // the zero after it).
    static constexpr int surplus = int(blockLength / 2);

    QTypedArrayData<char16_t>* m_block = nullptr; // held by this object too, while it writes
    int m_handedOut = 0;                          // strings made over the block
    char16_t* m_next = nullptr;
    qsizetype m_left = 0;
};

// The character data of the open element, gathered from the reader's pieces (most texts
// come in one, a few in several). Copies by itself: pieces are short, and the C library's
// copy for them costs more than the bytes. One thread.
class UPNPTextBuffer {
public:
    void append(const char* bytes, size_t length);
    void clear() { m_size = 0; }
    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    std::string_view view() const { return {m_data.get(), m_size}; }

private:
    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};
