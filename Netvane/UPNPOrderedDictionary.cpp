/*
 * Keeps the values in a hash for look-up and the keys in a list for order; adding or removing a
 * key changes both, so that the list names exactly the keys of the hash, once each.
 */
#include "Netvane/UPNPOrderedDictionary.h"

#include <algorithm>

using namespace Qt::StringLiterals;

UPNPOrderedDictionary::UPNPOrderedDictionary(qsizetype capacity) {
    m_dictionary.reserve(capacity);
    m_array.reserve(capacity);
}

void UPNPOrderedDictionary::setObject(const QString& value, const QString& key) {
    if (!m_dictionary.contains(key))
        m_array.append(key);
    m_dictionary.insert(key, value);
}

void UPNPOrderedDictionary::removeObjectForKey(const QString& key) {
    if (m_dictionary.remove(key))
        m_array.removeOne(key);
}

QStringList UPNPOrderedDictionary::reverseKeys() const {
    QStringList keys = m_array;
    std::reverse(keys.begin(), keys.end());
    return keys;
}

void UPNPOrderedDictionary::insertObject(const QString& value, const QString& key, qsizetype index) {
    removeObjectForKey(key);
    // The clamp comes after the removal and so sees the shorter list: with keys a, b, c, inserting
    // a at 3 leaves b, c and puts a at 2, the end.
    m_array.insert(std::clamp<qsizetype>(index, 0, m_array.size()), key);
    m_dictionary.insert(key, value);
}

QString UPNPOrderedDictionary::descriptionWithIndent(int level) const {
    const QString indent(std::max(level, 0) * 4, u' ');
    QString text = indent + u"{\n"_s;
    for (const QString& key : m_array)
        text += u"%1    %2 = %3;\n"_s.arg(indent, key, m_dictionary.value(key));
    text += indent + u"}\n"_s;
    return text;
}
