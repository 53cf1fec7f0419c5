/*
 * Presents a list of live channels as a library with a single group, whose name, identifier and
 * image are worked out on request from the title, country and image URL. A country code goes two
 * ways: through ICU to a readable name, and through regional indicator symbols to a drawn flag.
 * Only the channel list can change after construction, and its reader and its writer take the same
 * mutex.
 */
#include "libraries/QVTVLibrary.h"

#include "catalogue/QVLocalizedText.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>

#include <unicode/uloc.h>

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace Qt::StringLiterals;

QVTVLibrary::QVTVLibrary(std::optional<QString> title, std::optional<QString> country, std::optional<QUrl> imageURL,
                         ChannelList channels)
    : m_title(std::move(title)), m_country(std::move(country)), m_imageURL(std::move(imageURL)),
      m_channels(std::move(channels)) {}

// Returns a copy, so a caller can walk the list unlocked while replaceChannels swaps in another.
QVTVLibrary::ChannelList QVTVLibrary::channels() const {
    std::lock_guard lock(m_mutex);
    return m_channels;
}

void QVTVLibrary::replaceChannels(ChannelList channels) {
    std::lock_guard lock(m_mutex);
    m_channels = std::move(channels);
}

QString QVTVLibrary::className() const {
    return QString::fromLatin1(ClassName);
}

std::optional<QString> QVTVLibrary::libraryID() const {
    // Asked through the virtual country(), not the field, so a subclass's override counts here as
    // well. A title that is set but empty still counts as a title and leaves the library without
    // an identifier.
    const auto code = country();
    if (!code || m_title)
        return std::nullopt;
    return u"tv:"_s + *code;
}

QString QVTVLibrary::libraryTitle() const {
    if (m_title)
        return *m_title;
    if (const auto code = country())
        return QVLocalizedText::withObject(u"TV %@"_s, countryDisplayName(*code));
    return QString();
}

std::optional<QImage> QVTVLibrary::libraryImage() const {
    const auto code = country();
    const auto flag = code ? flagString(*code) : std::nullopt;
    if (!flag || m_imageURL)
        return std::nullopt;
    return flagImage(*flag);
}

void QVTVLibrary::groupWithId(const QString& groupId, const GroupCompletion& completion) {
    (void)groupId;
    completion(rootGroup(), std::nullopt);
}

// Since the title doubles as the identifier, the group of a library named by its country gets
// another identifier when the locale's language changes.
std::shared_ptr<QVGroup> QVTVLibrary::rootGroup() const {
    const QString title = libraryTitle();
    return QVGroup::groupWithId(title, title, std::nullopt, std::nullopt);
}

void QVTVLibrary::itemsInGroup(const std::shared_ptr<QVGroup>& group, const std::shared_ptr<QVSection>& section,
                               const QVariant& continuation, const ItemsCompletion& completion) {
    (void)group;
    (void)section;
    (void)continuation;
    QVItem::ItemList items;
    // The lock is already released when the completion runs, so the completion may call back into
    // this library.
    for (const auto& channel : channels())
        items << channel;
    completion(items, QVariant(), std::nullopt);
}

std::optional<QString> QVTVLibrary::flagString(const QString& country) {
    if (country.size() != 2)
        return std::nullopt;
    // The byte offset below fits lower-case letters only; "US" and "us" give the same flag.
    const QString code = country.toLower();
    QByteArray utf8;
    for (const QChar letter : code) {
        if (letter < u'a' || letter > u'z')
            return std::nullopt;
        // The three leading UTF-8 bytes shared by all regional indicators; only the fourth depends
        // on the letter. "us" gives F0 9F 87 BA, then F0 9F 87 B8.
        utf8 += "\xF0\x9F\x87";
        utf8 += char(regionalByteWithCharacter(letter.unicode()));
    }
    return QString::fromUtf8(utf8);
}

// "a" to "z" map to 0xA6 to 0xBF, all valid UTF-8 continuation bytes; the caller rejects other
// characters first.
quint8 QVTVLibrary::regionalByteWithCharacter(char16_t character) {
    return quint8((character + 0x45) & 0xFF);
}

QImage QVTVLibrary::flagImage(const QString& flag) {
    constexpr int side = 30;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QFont font = QGuiApplication::font();
    font.setPixelSize(side);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(flag), metrics.height());
    // Whole pixels keep the glyph off fractional positions. A flag wider than the image gets a
    // negative origin and is cut equally on both sides: 36 wide starts at -3.
    const QPointF origin(std::round((side - size.width()) / 2), std::round((side - size.height()) / 2));
    painter.drawText(QRectF(origin, size), Qt::AlignLeft | Qt::AlignTop, flag);
    // Ended here because the painter must not still be active on the image when it is returned.
    painter.end();
    return image;
}

QString QVTVLibrary::countryDisplayName(const QString& country) {
    // A locale ID with an empty language part, such as "_US", is enough for ICU to find the
    // country.
    const QByteArray localeID = "_" + country.toUpper().toLatin1();
    // The C locale has no names of its own: English is its language.
    const QLocale locale;
    const QByteArray displayLocale = locale.language() == QLocale::C ? "en" : locale.name().toLatin1();
    UChar name[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayCountry(localeID.constData(), displayLocale.constData(), name,
                                                  int32_t(std::size(name)), &status);
    // A name longer than the buffer is a failure in ICU too, so it falls back to the code.
    if (U_FAILURE(status) || length <= 0)
        return country;
    const int32_t capacity = int32_t(std::size(name));
    // The length is passed because a name of exactly 128 units fills the buffer and leaves no room
    // for a terminator.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(name), std::min(length, capacity));
}
