#pragma once
// Reads a GENA property set into a map of variable name -> value, unfolding a "LastChange"
// document (its "Event" element's descendants, by their "val" attributes). Two passes: the
// property set with local names, LastChange with names as written. One parse per object,
// on the caller's thread.

#include "Netvane/UPNPXMLReader.h"

#include <QMap>

using UPNPEventMap = QMap<QString, QString>;

class UPNPEventsParser {
public:
    explicit UPNPEventsParser(const QByteArray& data)
        : m_data(data) {}

    bool parse(std::optional<platform::Error>* error);
    const UPNPEventMap& events() const { return m_events; }

    // The events after a successful parse, else nothing with the reader's error.
    static std::optional<UPNPEventMap> parseEventsWithData(const QByteArray& data,
                                                           std::optional<platform::Error>* error);

private:
    QByteArray m_data;
    UPNPEventMap m_events;
};
