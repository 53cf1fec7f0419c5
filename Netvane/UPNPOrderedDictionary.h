#pragma once
// A dictionary that remembers the order in which its keys were first set. It is the map to
// hand to an action call whose action the description does not list: such arguments are
// written in this order. Not thread-safe.

#include <QHash>
#include <QString>
#include <QStringList>

class UPNPOrderedDictionary {
public:
    UPNPOrderedDictionary() = default;
    explicit UPNPOrderedDictionary(qsizetype capacity);

    // A new key goes to the end of the order; an existing one keeps its place.
    void setObject(const QString& value, const QString& key);
    void removeObjectForKey(const QString& key);
    qsizetype count() const { return m_dictionary.size(); }
    QString objectForKey(const QString& key) const { return m_dictionary.value(key); }
    bool contains(const QString& key) const { return m_dictionary.contains(key); }
    // Keys in insertion order, and reversed.
    const QStringList& keys() const { return m_array; }
    QStringList reverseKeys() const;
    // Puts the key at `index` (clamped), removing it first when present.
    void insertObject(const QString& value, const QString& key, qsizetype index);
    QString keyAtIndex(qsizetype index) const { return m_array.value(index); }
    // indent + "{\n", one "indent    key = value;\n" per entry, indent + "}\n"; four blanks per level.
    QString descriptionWithIndent(int level) const;

private:
    QHash<QString, QString> m_dictionary;
    QStringList m_array;
};
