#pragma once
// Text with attributes on runs of it: the caption text with its markup. The runs
// cover the text from start to end, each the longest range with one set of
// attributes, so two neighbouring runs always differ. A value; not thread-safe
// to change, safe to copy between threads.

#include "platform/foundation/KeyedArchiver.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// The four attribute keys of caption text; no other key is ever set.
inline constexpr QLatin1StringView QVCaptionAttributeItalic{"italic"};
inline constexpr QLatin1StringView QVCaptionAttributeBold{"bold"};
inline constexpr QLatin1StringView QVCaptionAttributeUnderlined{"underlined"};
inline constexpr QLatin1StringView QVCaptionAttributeTextColor{"text-color"};

class QVAttributedString final : public platform::Archivable {
public:
    struct Run {
        qsizetype location = 0;
        qsizetype length = 0;
        QVariantMap attributes;
        bool operator==(const Run& other) const = default;
    };

    QVAttributedString() = default;
    explicit QVAttributedString(const QString& text, const QVariantMap& attributes = {});

    const QString& string() const { return m_string; }
    const QList<Run>& runs() const { return m_runs; }
    bool isEmpty() const { return m_string.isEmpty(); }

    // Appends `text` with `attributes`; merges with the last run when they are equal.
    void append(const QString& text, const QVariantMap& attributes = {});
    // The attributes of the character at `index` (empty outside the text).
    QVariantMap attributesAtIndex(qsizetype index) const;

    bool operator==(const QVAttributedString& other) const;

    static const QString ArchiveClassName;
    QString archiveClassName() const override { return ArchiveClassName; }
    QVariantMap encode() const override;
    // Null when the map is not a usable encoding (runs that do not tile the text).
    [[nodiscard]] static std::shared_ptr<QVAttributedString> decode(const QVariantMap& map);

private:
    QString m_string;
    QList<Run> m_runs;
};
