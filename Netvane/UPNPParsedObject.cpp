/*
 * Holds the data of one XML element and answers questions about it by walking its attributes, kept
 * in one raw array, and its children, kept in a shared list. The array comes either from a parse's
 * arena or from the heap; m_attributeArena records which, so that dropAttributes can hand it back
 * to the right place, and whatever replaces the attributes calls that first. The describing
 * methods build on one another, from basicDescription up to description. The functions at the end
 * read numbers and truth values from text and give a default instead of failing.
 */
#include "Netvane/UPNPParsedObject.h"

#include <QStringList>

#include <utility>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

UPNPParsedObject::~UPNPParsedObject() { dropAttributes(); }

void UPNPParsedObject::dropAttributes() {
    if (!m_attributes)
        return;
    // The strings are destroyed by hand, as neither allocator does it. Handing the array back to
    // the arena frees no memory by itself but gives up this array's hold, which may be the last
    // one and end the arena.
    std::destroy_n(m_attributes, m_attributeCount);
    if (m_attributeArena)
        UPNPParseArena::Allocator<Attribute>(m_attributeArena).deallocate(m_attributes, size_t(m_attributeCount));
    else
        std::allocator<Attribute>().deallocate(m_attributes, size_t(m_attributeCount));
    m_attributes = nullptr;
    m_attributeArena = nullptr;
    m_attributeCount = 0;
}

void UPNPParsedObject::copyAttributes(std::span<const Attribute> list) {
    if (list.empty())
        return;
    // Raw memory, filled by copy construction. The old array must have been dropped before, since
    // the members are simply overwritten.
    Attribute* kept = std::allocator<Attribute>().allocate(list.size());
    std::uninitialized_copy(list.begin(), list.end(), kept);
    m_attributes = kept;
    m_attributeCount = qsizetype(list.size());
}

QMap<QString, QString> UPNPParsedObject::attributes() const {
    QMap<QString, QString> map;
    for (const Attribute& attribute : attributeList())
        map.insert(attribute.first, attribute.second);
    return map;
}

// A map runs by key, so the attributes end up in the order of their names.
void UPNPParsedObject::setAttributes(const QMap<QString, QString>& attributes) {
    UPNPXMLAttributes list;
    list.reserve(attributes.size());
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        list.append({it.key(), it.value()});
    setAttributes(list);
}

void UPNPParsedObject::setAttributes(const UPNPXMLAttributes& attributes) {
    dropAttributes();
    copyAttributes({attributes.constData(), size_t(attributes.size())});
}

void UPNPParsedObject::setAttributes(UPNPXMLAttributes&& attributes) {
    setAttributes(std::as_const(attributes));
    attributes.clear();
}

void UPNPParsedObject::adoptAttributes(UPNPXMLAttributes& attributes, UPNPParseArena& arena) {
    dropAttributes();
    if (attributes.isEmpty())
        return;
    const qsizetype count = attributes.size();
    // One hold on the arena covers the whole array, however many attributes it has; dropAttributes
    // gives it back.
    Attribute* kept = UPNPParseArena::Allocator<Attribute>(&arena).allocate(size_t(count));
    std::uninitialized_move(attributes.begin(), attributes.end(), kept);
    attributes.clear();
    m_attributes = kept;
    m_attributeArena = &arena;
    m_attributeCount = count;
}

void UPNPParsedObject::addChild(const UPNPParsedObjectPtr& child) { addChild(UPNPParsedObjectPtr(child)); }

void UPNPParsedObject::addChild(UPNPParsedObjectPtr&& child) {
    if (!m_children) {
        m_children = std::make_shared<UPNPParsedObjectList>();
        m_children->reserve(4);
    }
    m_children->append(std::move(child));
}

// The attributes are copied to the heap even when those of `other` lie in an arena, while the
// child list is shared: a child added later through either object shows in both. When `other` has
// no list yet, nothing is shared.
void UPNPParsedObject::copyPropertiesFromObject(const UPNPParsedObject& other) {
    // Without this, dropAttributes would destroy the very attributes that are to be copied.
    if (&other == this)
        return;
    m_nodeName = other.m_nodeName;
    dropAttributes();
    copyAttributes(other.attributeList());
    m_text = other.m_text;
    m_children = other.m_children;
}

qint64 UPNPParsedObject::integerAttribute(const QString& name) const {
    const QString value = attribute(name);
    if (value.isEmpty())
        return -1;
    // Text without a leading number gives 0, not -1: "12px" reads as 12 and "px" as 0. A written
    // "-1" cannot be told from an absent attribute.
    return UPNPReadInt32(value);
}

UPNPParsedObjectPtr UPNPParsedObject::firstChildWithName(const QString& name) const {
    if (!m_children)
        return nullptr;
    for (const auto& child : *m_children)
        if (UPNPSameName(child->nodeName(), name))
            return child;
    return nullptr;
}

const UPNPParsedObject* UPNPParsedObject::findFirstChild(const QString& name) const {
    if (m_children)
        for (const auto& child : *m_children)
            if (UPNPSameName(child->nodeName(), name))
                return child.get();
    return nullptr;
}

QString UPNPParsedObject::textOfFirstChildWithName(const QString& name) const {
    // The bare pointer stays good because the child list holds the child during the call.
    const UPNPParsedObject* child = findFirstChild(name);
    return child ? child->text() : QString();
}

std::optional<UPNPParsedObjectList> UPNPParsedObject::childrenWithName(const QString& name) const {
    UPNPParsedObjectList found;
    if (m_children)
        for (const auto& child : *m_children)
            if (UPNPSameName(child->nodeName(), name))
                found.append(child);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

QString UPNPParsedObject::basicDescription() const {
    QString attributeText;
    if (attributeList().empty()) {
        attributeText = u"{}"_s;
    } else {
        QStringList pairs;
        // Going through the map lists the pairs sorted by name, not in document order.
        const auto map = attributes();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            pairs.append(u"%1 = %2;"_s.arg(it.key(), it.value()));
        attributeText = u"{"_s + pairs.join(u' ') + u"}"_s;
    }
    QString text = u"'%1' (%2)"_s.arg(m_nodeName, attributeText);
    if (!m_text.isEmpty())
        text += u" = '%1'"_s.arg(m_text);
    return text;
}

QString UPNPParsedObject::nodeDescription() const {
    QString text = basicDescription();
    const qsizetype count = m_children ? m_children->size() : 0;
    if (count == 1)
        text += u" [%1 child]"_s.arg(count);
    else if (count > 1)
        text += u" [%1 children]"_s.arg(count);
    return text;
}

QString UPNPParsedObject::recursiveNodeDescription() const {
    QString text = basicDescription();
    if (m_children && !m_children->isEmpty()) {
        QStringList parts;
        for (const auto& child : *m_children)
            parts.append(child->recursiveNodeDescription());
        text += u" ["_s + parts.join(u", "_s) + u"]"_s;
    }
    return text;
}

QString UPNPParsedObject::className() const { return u"UPNPParsedObject"_s; }

QString UPNPParsedObject::description() const {
    return u"<%1: 0x%2 %3>"_s.arg(className(), QString::number(reinterpret_cast<quintptr>(this), 16),
                                  nodeDescription());
}

namespace {

// Reads sign and digits after leading blanks; `magnitude` saturates at `limit`.
template <typename T> T readLeadingInteger(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    // Accumulate towards the sign so that the minimum is reachable.
    T value = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        const T digit = static_cast<T>(c - u'0');
        if (!negative) {
            // Tested before multiplying, as signed overflow is undefined. For 32 bits and
            // 214748364 read so far, a digit 7 gives the bound 214748364 and is taken, reaching
            // 2147483647; a digit 8 gives 214748363 and saturates.
            if (value > (std::numeric_limits<T>::max() - digit) / 10)
                return std::numeric_limits<T>::max();
            value = value * 10 + digit;
        } else {
            // The mirror case: after -214748364 a digit 8 still fits and reaches -2147483648,
            // while a digit 9 gives the bound -214748363 and saturates.
            if (value < (std::numeric_limits<T>::min() + digit) / 10)
                return std::numeric_limits<T>::min();
            value = value * 10 - digit;
        }
    }
    return value;
}

} // namespace

qint32 UPNPReadInt32(const QString& text) { return readLeadingInteger<qint32>(text); }
qint64 UPNPReadInt64(const QString& text) { return readLeadingInteger<qint64>(text); }

bool UPNPReadBool(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    // Zeros are passed over so that the first other character decides: "-0012" stops at 1 and is
    // true, "0.5" stops at the point and is false.
    while (i < n && text.at(i) == u'0')
        ++i;
    // Nothing is left of an empty text, of blanks, of a lone sign or of zeros such as "000".
    if (i >= n)
        return false;
    const char16_t c = text.at(i).unicode();
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}
