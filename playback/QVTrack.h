#pragma once
// One track of a probed media: its engine identifier, title, codec, language and type.
// Filled by the media parser on its queue, then read on the main thread; not
// thread-safe by itself (the hand-over through the main queue orders the two).

#include "catalogue/QVTrackProtocol.h"

#include <QString>

#include <optional>

class QVTrack : public QVTrackProtocol {
public:
    QString trackId() const override { return m_trackId; }
    void setTrackId(const QString& trackId) { m_trackId = trackId; }

    // The stored title; without one (or with an empty one) the language's display
    // name when there is a language; with none stored at all "Track <id>".
    QString trackTitle() const override;
    void setTrackTitle(const std::optional<QString>& title) { m_trackTitle = title; }

    QString trackCodec() const override { return m_trackCodec; }
    void setTrackCodec(const QString& codec) { m_trackCodec = codec; }

    QString trackLanguage() const override { return m_trackLanguage; }
    // Stores the canonical form of a non-empty code (canonicalLanguage()).
    void setTrackLanguage(const QString& language);

    qint64 trackType() const override { return m_trackType; }
    void setTrackType(qint64 type) { m_trackType = type; }

    // The canonical language identifier of `code`: ISO 639-2 and 639-3 codes become
    // their 639-1 code where one exists ("eng" -> "en", "fre" -> "fr"), the language
    // is lower case, a region after "_" or "-" is joined with "-" in upper case
    // ("pt_BR" -> "pt-BR"). A code whose language is unknown is returned unchanged.
    static QString canonicalLanguage(const QString& code);
    // The English display name of a language code ("en" -> "English", "pt-BR" ->
    // "Portuguese (Brazil)"), empty when the language is unknown.
    static QString displayNameForLanguage(const QString& code);

private:
    QString m_trackId;
    std::optional<QString> m_trackTitle;
    QString m_trackCodec;
    QString m_trackLanguage;
    qint64 m_trackType = QVTrackTypeOther;
};
