/*
 * Builds attributed text piece by piece and converts it to and from a map. Both the constructor
 * and decode() go through append(), which keeps the runs contiguous, non-empty and merged.
 * Equality and lookup rely on that form.
 */
#include "subtitles/QVAttributedString.h"

using namespace Qt::StringLiterals;

const QString QVAttributedString::ArchiveClassName = u"QVAttributedString"_s;

QVAttributedString::QVAttributedString(const QString& text, const QVariantMap& attributes) {
    append(text, attributes);
}

void QVAttributedString::append(const QString& text, const QVariantMap& attributes) {
    if (text.isEmpty())
        return;
    // Adding "Hi " plain and "you" bold gives runs 0+3 and 3+3; more bold text only lengthens the
    // second. The new run starts at the old text size, so m_string must grow last.
    if (!m_runs.isEmpty() && m_runs.last().attributes == attributes)
        m_runs.last().length += text.size();
    else
        m_runs.append({m_string.size(), text.size(), attributes});
    m_string += text;
}

QVariantMap QVAttributedString::attributesAtIndex(qsizetype index) const {
    for (const Run& run : m_runs) {
        if (index >= run.location && index < run.location + run.length)
            return run.attributes;
    }
    return {};
}

bool QVAttributedString::operator==(const QVAttributedString& other) const {
    // Comparing runs directly works because merging gives the same runs however the text was split
    // when appended.
    return m_string == other.m_string && m_runs == other.m_runs;
}

QVariantMap QVAttributedString::encode() const {
    QVariantList runs;
    for (const Run& run : m_runs)
        runs.append(QVariantMap{{u"location"_s, qint64(run.location)},
                                {u"length"_s, qint64(run.length)},
                                {u"attributes"_s, run.attributes}});
    return {{u"string"_s, m_string}, {u"runs"_s, runs}};
}

std::shared_ptr<QVAttributedString> QVAttributedString::decode(const QVariantMap& map) {
    auto result = std::make_shared<QVAttributedString>();
    const QString string = map.value(u"string"_s).toString();
    qsizetype position = 0;
    for (const QVariant& value : map.value(u"runs"_s).toList()) {
        const QVariantMap run = value.toMap();
        const qint64 location = run.value(u"location"_s).toLongLong();
        const qint64 length = run.value(u"length"_s).toLongLong();
        // Each run must start where the previous one ended: for five characters, 0+2 then 2+3
        // passes, but 0+2 then 3+2 is refused. Comparing with the remaining size avoids overflow
        // in location plus length.
        if (location != position || length <= 0 || length > string.size() - position)
            return nullptr;
        result->append(string.mid(position, length), run.value(u"attributes"_s).toMap());
        position += length;
    }
    // Refuses text left without a run at the end; an empty text with no runs passes.
    if (position != string.size())
        return nullptr;
    return result;
}
