#pragma once
// One caption: start and end in seconds from the start of the media and the text
// with its markup as attributes. A value, archivable under the keys "start", "end"
// and "text"; safe to copy between threads.

#include "subtitles/QVAttributedString.h"

#include <QList>
#include <QString>

#include <optional>

class QVCaption final : public platform::Archivable {
public:
    QVCaption() = default;
    QVCaption(double start, double end, std::optional<QVAttributedString> text)
        : m_start(start), m_end(end), m_text(std::move(text)) {}

    double start() const { return m_start; }
    void setStart(double start) { m_start = start; }
    double end() const { return m_end; }
    void setEnd(double end) { m_end = end; }
    // Nothing when no text was set.
    const std::optional<QVAttributedString>& text() const { return m_text; }
    void setText(std::optional<QVAttributedString> text) { m_text = std::move(text); }
    // The plain characters of the text.
    QString plainText() const { return m_text ? m_text->string() : QString(); }

    // Equal starts, equal ends, and both texts absent or equal with their attributes.
    bool isEqualToCaption(const QVCaption& other) const;
    bool operator==(const QVCaption& other) const { return isEqualToCaption(other); }

    // "<QVCaption: 0x... 1.000000 --> 2.500000: 'text'>"
    QString description() const;

    static const QString ArchiveClassName;
    QString archiveClassName() const override { return ArchiveClassName; }
    QVariantMap encode() const override;
    [[nodiscard]] static std::shared_ptr<QVCaption> decode(const QVariantMap& map);
    // Registers the caption and its text with the keyed archiver; safe to call often.
    static void registerArchiveClasses();

private:
    double m_start = 0;
    double m_end = 0;
    std::optional<QVAttributedString> m_text;
};

using QVCaptionList = QList<QVCaption>;
