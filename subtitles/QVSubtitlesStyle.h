#pragma once
// The look of subtitles: font family, size, boldness and three colours held as text
// ("#RRGGBB" or "#RRGGBBAA"). Archivable under its field names. The class also
// converts colours to and from their text and keeps a process-wide set of font
// families that are not offered for subtitles.
//
// Thread rules: a style object is used on the main thread. The disabled set is made
// once, thread-safely, and is guarded by a lock.

#include "platform/foundation/KeyedArchiver.h"

#include <QString>
#include <QStringList>

#include <optional>

class QVSubtitlesStyle final : public platform::Archivable {
public:
    QVSubtitlesStyle();

    [[nodiscard]] static QVSubtitlesStyle defaultStyle() { return {}; }
    // The family of the system font.
    [[nodiscard]] static QString defaultFontFamily();
    [[nodiscard]] static qint64 minimumFontSize() { return 5; }

    // "#RRGGBBAA" in upper-case hexadecimal, each component times 255 truncated.
    [[nodiscard]] static QString colorWithRed(double red, double green, double blue, double alpha);
    // The components of a colour text (0 to 1); all 0 for a text that is not one.
    static void colorComponentsWithColor(const QString& color, double* red, double* green, double* blue,
                                         double* alpha);

    static void prepareDisabledFonts();
    static void disableFontFamily(const QString& family);
    static void enableFontFamily(const QString& family);
    [[nodiscard]] static QStringList disabledFontFamilies();
    // The installed families without the disabled ones, sorted.
    [[nodiscard]] static QStringList availableFontFamilies();

    bool bold() const { return m_bold; }
    void setBold(bool bold) { m_bold = bold; }
    const QString& fontFamily() const { return m_fontFamily; }
    void setFontFamily(const QString& family) { m_fontFamily = family; }
    // Points, used when relativeFontSize() is 0 or less.
    qint64 fontSize() const { return m_fontSize; }
    void setFontSize(qint64 size) { m_fontSize = size; }
    // When 1 or more, the font size is the drawing area's height divided by it.
    qint64 relativeFontSize() const { return m_relativeFontSize; }
    void setRelativeFontSize(qint64 size) { m_relativeFontSize = size; }
    // Nothing means no colour (for the background: none drawn).
    const std::optional<QString>& textColor() const { return m_textColor; }
    void setTextColor(std::optional<QString> color) { m_textColor = std::move(color); }
    const std::optional<QString>& strokeColor() const { return m_strokeColor; }
    void setStrokeColor(std::optional<QString> color) { m_strokeColor = std::move(color); }
    const std::optional<QString>& backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(std::optional<QString> color) { m_backgroundColor = std::move(color); }

    bool operator==(const QVSubtitlesStyle& other) const;

    static const QString ArchiveClassName;
    QString archiveClassName() const override { return ArchiveClassName; }
    QVariantMap encode() const override;
    // Starts from the defaults; every key read, a missing one giving nothing, 0 or false.
    [[nodiscard]] static std::shared_ptr<QVSubtitlesStyle> decode(const QVariantMap& map);
    static void registerArchiveClass();

private:
    bool m_bold = true;
    QString m_fontFamily;
    qint64 m_fontSize = 30;
    qint64 m_relativeFontSize = 16;
    std::optional<QString> m_textColor;
    std::optional<QString> m_strokeColor;
    std::optional<QString> m_backgroundColor;
};
