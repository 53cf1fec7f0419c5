/*
 * Compares, describes and archives captions. encode() nests the text as an archived object of its
 * own, so registerArchiveClasses() registers a decoder for both classes.
 */
#include "subtitles/QVCaption.h"

#include <mutex>

using namespace Qt::StringLiterals;

const QString QVCaption::ArchiveClassName = u"QVCaption"_s;

bool QVCaption::isEqualToCaption(const QVCaption& other) const {
    // Times are compared exactly, with no tolerance.
    return m_start == other.m_start && m_end == other.m_end && m_text == other.m_text;
}

QString QVCaption::description() const {
    // The text goes in last, so a marker such as %1 inside a caption is not replaced by a later
    // arg().
    return u"<%1: 0x%2 %3 --> %4: '%5'>"_s.arg(ArchiveClassName)
        .arg(reinterpret_cast<quintptr>(this), 0, 16)
        .arg(m_start, 0, 'f', 6)
        .arg(m_end, 0, 'f', 6)
        .arg(plainText());
}

QVariantMap QVCaption::encode() const {
    QVariantMap map{{u"start"_s, m_start}, {u"end"_s, m_end}};
    // Without a text the key is left out, so an absent text comes back absent.
    if (m_text)
        map.insert(u"text"_s, platform::KeyedArchiver::wrap(std::make_shared<QVAttributedString>(*m_text)));
    return map;
}

std::shared_ptr<QVCaption> QVCaption::decode(const QVariantMap& map) {
    auto caption = std::make_shared<QVCaption>();
    caption->m_start = map.value(u"start"_s).toDouble();
    caption->m_end = map.value(u"end"_s).toDouble();
    // When no text object comes back, the caption is still returned, with its times only; a
    // missing time reads as 0.
    if (auto text = platform::KeyedArchiver::objectFrom<QVAttributedString>(map.value(u"text"_s)))
        caption->m_text = *text;
    return caption;
}

void QVCaption::registerArchiveClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedArchiver::registerClass(QVAttributedString::ArchiveClassName, [](const QVariantMap& map) {
            return std::shared_ptr<platform::Archivable>(QVAttributedString::decode(map));
        });
        platform::KeyedArchiver::registerClass(ArchiveClassName, [](const QVariantMap& map) {
            return std::shared_ptr<platform::Archivable>(decode(map));
        });
    });
}
