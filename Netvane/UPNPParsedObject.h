#pragma once
// One parsed XML element: its name as written, its attributes, its character data and its
// child objects in document order. The base of every description and content class of the
// kit; subclasses read their fields from the tree when asked.
// A tree is built on one thread and then only read; it takes no locks.

#include "Netvane/UPNPParseArena.h"
#include "Netvane/UPNPXMLReader.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <span>

// Equality of element or attribute names. A parse's names are kept once per process
// (UPNPInternedNames), and so are the names the accessors ask for: equal names are then
// most often the very same characters, and no text is compared.
inline bool UPNPSameName(const QString& a, const QString& b) {
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

class UPNPParsedObject;
using UPNPParsedObjectPtr = std::shared_ptr<UPNPParsedObject>;
using UPNPParsedObjectList = QList<UPNPParsedObjectPtr>;

class UPNPParsedObject : public std::enable_shared_from_this<UPNPParsedObject> {
public:
    UPNPParsedObject() = default;
    virtual ~UPNPParsedObject();
    UPNPParsedObject(const UPNPParsedObject&) = delete;
    UPNPParsedObject& operator=(const UPNPParsedObject&) = delete;

    // The child list (shared with an object that copied it), or nothing before the first child.
    const std::shared_ptr<UPNPParsedObjectList>& children() const { return m_children; }
    void addChild(const UPNPParsedObjectPtr& child);
    void addChild(UPNPParsedObjectPtr&& child);
    // Takes over name, attributes, text and the very child list of `other`.
    void copyPropertiesFromObject(const UPNPParsedObject& other);

    // -1 when absent or empty; else the value read as a 32-bit integer (saturating).
    qint64 integerAttribute(const QString& name) const;
    UPNPParsedObjectPtr firstChildWithName(const QString& name) const;
    // Null when there is no such child or it has no text.
    QString textOfFirstChildWithName(const QString& name) const;
    // Nothing (not an empty list) when no child has that name.
    std::optional<UPNPParsedObjectList> childrenWithName(const QString& name) const;

    QString basicDescription() const;
    QString nodeDescription() const;
    QString recursiveNodeDescription() const;
    virtual QString description() const;
    virtual QString className() const;

    const QString& nodeName() const { return m_nodeName; }
    void setNodeName(const QString& name) { m_nodeName = name; }
    // The attributes as a map by name (built on each call); attribute() reads one.
    QMap<QString, QString> attributes() const;
    void setAttributes(const QMap<QString, QString>& attributes);
    void setAttributes(const UPNPXMLAttributes& attributes);
    void setAttributes(UPNPXMLAttributes&& attributes);
    // Sets the attributes moved out of `attributes` into memory of `arena` (held until they
    // are replaced or the object goes), leaving `attributes` empty with its room: a parse
    // hands every element's attributes through one list.
    void adoptAttributes(UPNPXMLAttributes& attributes, UPNPParseArena& arena);
    // Null when absent.
    QString attribute(const QString& name) const {
        const auto* found = findAttribute(name);
        return found ? found->second : QString();
    }
    bool hasAttribute(const QString& name) const { return findAttribute(name) != nullptr; }
    // Null when no character data was collected.
    const QString& text() const { return m_text; }
    void setText(const QString& text) { m_text = text; }
    void setText(QString&& text) { m_text = std::move(text); }
    const std::shared_ptr<UPNPParsedObjectList>& mutableChildren() const { return m_children; }
    void setMutableChildren(std::shared_ptr<UPNPParsedObjectList> children) { m_children = std::move(children); }

private:
    using Attribute = std::pair<QString, QString>;
    // The first child of that name, without taking a hold on it.
    const UPNPParsedObject* findFirstChild(const QString& name) const;
    std::span<const Attribute> attributeList() const { return {m_attributes, size_t(m_attributeCount)}; }
    const Attribute* findAttribute(const QString& name) const {
        for (const Attribute& attribute : attributeList())
            if (UPNPSameName(attribute.first, name))
                return &attribute;
        return nullptr;
    }
    void dropAttributes();
    // Copies `list` into an array of the heap.
    void copyAttributes(std::span<const Attribute> list);

    QString m_nodeName;
    // In document order: a parse's objects keep them in its arena, others on the heap.
    Attribute* m_attributes = nullptr;
    UPNPParseArena* m_attributeArena = nullptr; // null when on the heap
    qsizetype m_attributeCount = 0;
    QString m_text;
    std::shared_ptr<UPNPParsedObjectList> m_children;
};

// Reads a leading decimal integer the way the kit reads numbers from peers: leading blanks,
// an optional sign, digits up to the first other character; 0 without digits; saturating
// at the bounds of the 32-bit (or 64-bit) type.
qint32 UPNPReadInt32(const QString& text);
qint64 UPNPReadInt64(const QString& text);
// True when, after leading blanks, an optional sign and leading zeros, the text begins
// with Y, y, T, t or a digit 1 to 9.
bool UPNPReadBool(const QString& text);
