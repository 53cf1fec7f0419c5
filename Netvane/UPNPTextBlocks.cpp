#include "Netvane/UPNPTextBlocks.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Widens ASCII bytes to UTF-16 at `out`; false (with `out` partly written) at the first
// byte that is not ASCII.
bool widenAscii(std::string_view bytes, char16_t* out) {
    size_t i = 0;
    const size_t n = bytes.size();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
        if (_mm_movemask_epi8(chunk))
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(chunk, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(chunk, zero));
    }
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80)
            return false;
        out[i] = c;
    }
    return true;
}

} // namespace

UPNPTextBlocks::~UPNPTextBlocks() { dropBlock(); }

void UPNPTextBlocks::dropBlock() {
    if (m_block) {
        // Gives back this object's hold and the counts it did not hand out.
        const int unused = 1 + surplus - m_handedOut;
        if (m_block->ref_.fetchAndAddOrdered(-unused) == unused)
            QTypedArrayData<char16_t>::deallocate(m_block);
    }
    m_block = nullptr;
    m_handedOut = 0;
    m_next = nullptr;
    m_left = 0;
}

QString UPNPTextBlocks::text(std::string_view utf8) {
    const auto length = qsizetype(utf8.size());
    if (length == 0 || length > longestShared)
        return QString::fromUtf8(utf8.data(), length);
    if (m_left < length + 1) {
        dropBlock();
        auto [header, data] = QTypedArrayData<char16_t>::allocate(blockLength);
        if (!header)
            return QString::fromUtf8(utf8.data(), length);
        // No one else sees the block yet: its count is set once, for this object's hold and
        // every string it may hand out, rather than stepped atomically per string.
        header->ref_.storeRelaxed(1 + surplus);
        m_block = header;
        m_next = data;
        m_left = blockLength;
    }
    char16_t* begin = m_next;
    if (!widenAscii(utf8, begin)) // what it wrote stays free for the next text
        return QString::fromUtf8(utf8.data(), length);
    begin[length] = 0;
    m_next += length + 1;
    m_left -= length + 1;
    ++m_handedOut;
    return QString(QStringPrivate(m_block, begin, length));
}

void UPNPTextBuffer::append(const char* bytes, size_t length) {
    if (length > m_capacity - m_size) {
        size_t capacity = std::max<size_t>(m_capacity * 2, 256);
        while (capacity - m_size < length)
            capacity *= 2;
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_size > 0)
            std::memcpy(grown.get(), m_data.get(), m_size);
        m_data = std::move(grown);
        m_capacity = capacity;
    }
    char* out = m_data.get() + m_size;
    m_size += length;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= length; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
#endif
    for (; i < length; ++i)
        out[i] = bytes[i];
}
