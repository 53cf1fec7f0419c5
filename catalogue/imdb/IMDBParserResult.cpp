/*
 * Renders a parser result as one line of text, combining the object's address in hexadecimal with
 * the item's own description, or "(null)" when there is no item.
 */
#include "catalogue/imdb/IMDBParserResult.h"

#include <QStringList>

using namespace Qt::StringLiterals;

QString IMDBParserResult::description() const {
    QStringList numbers;
    for (const qint64 episode : m_episodes)
        numbers.append(QString::number(episode));
    return u"<IMDBParserResult: 0x%1 %2 season %3, episodes %4>"_s
        .arg(reinterpret_cast<quintptr>(this), 0, 16)
        .arg(m_item ? m_item->description() : u"(null)"_s)
        .arg(m_season)
        .arg(numbers.join(u','));
}
