#include "Netvane/UPNPTextBlocks.h"

namespace {

bool isAscii(std::string_view bytes) {
    unsigned char any = 0;
    for (const char c : bytes)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

} // namespace

UPNPTextBlocks::~UPNPTextBlocks() { dropBlock(); }

void UPNPTextBlocks::dropBlock() {
    if (m_block && !m_block->deref())
        QTypedArrayData<char16_t>::deallocate(m_block);
    m_block = nullptr;
    m_next = nullptr;
    m_left = 0;
}

QString UPNPTextBlocks::text(std::string_view utf8) {
    const auto length = qsizetype(utf8.size());
    if (length == 0 || length > longestShared || !isAscii(utf8))
        return QString::fromUtf8(utf8.data(), length);
    if (m_left < length + 1) {
        dropBlock();
        auto [header, data] = QTypedArrayData<char16_t>::allocate(blockLength);
        if (!header)
            return QString::fromUtf8(utf8.data(), length);
        m_block = header;
        m_next = data;
        m_left = blockLength;
    }
    char16_t* begin = m_next;
    for (qsizetype i = 0; i < length; ++i)
        begin[i] = static_cast<unsigned char>(utf8[size_t(i)]);
    begin[length] = 0;
    m_next += length + 1;
    m_left -= length + 1;
    m_block->ref();
    return QString(QStringPrivate(m_block, begin, length));
}
