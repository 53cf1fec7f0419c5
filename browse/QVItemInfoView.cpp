/*
 * Measures and paints the text lines that QVItemPageRules::infoLines makes from the title record
 * and the last played episode. A new record, or a played notification for the same title, starts a
 * database look-up whose answer fills in the episode and lays the panel out again. heightForWidth
 * adds up the lines through labelRect, and paintEvent draws them through drawLabel. The two must
 * agree in font, margins and wrapping, or the panel's height no longer fits its text.
 */
#include "browse/QVItemInfoView.h"

#include "browse/QVItemPageRules.h"
#include "catalogue/QVDatabase.h"
#include "catalogue/QVTitleInfo.h"
#include "catalogue/QVTitleInfoEpisode.h"
#include "catalogue/QVTitleInfoSeason.h"

#include <QPainter>
#include <QPointer>

namespace {

constexpr int Margin = 15;
constexpr int LineGap = 5;

// In points, as the rest of the pages.
QFont labelFont(bool inverse) {
    QFont font;
    font.setPointSizeF(inverse ? 12 : 13);
    font.setBold(inverse);
    return font;
}

} // namespace

QVItemInfoView::QVItemInfoView(QWidget* parent, std::shared_ptr<QVDatabase> database)
    : QWidget(parent), m_database(database ? std::move(database) : QVDatabase::sharedDatabase()) {
    m_observers.emplace_back(QString(QVDatabaseDidChangeItemPlayedNotification), nullptr,
                             [this](const platform::Notification& notification) {
                                 // Titles are matched by identifier; without a record there is
                                 // nothing to match, and the notification is passed over.
                                 if (m_titleInfo &&
                                     notification.userInfo.value(QStringLiteral("imdb-id")).toString() ==
                                         m_titleInfo->imdbID())
                                     updateLastPlayed();
                             });
}

QVItemInfoView::~QVItemInfoView() = default;

void QVItemInfoView::setTextColor(const QColor& color) {
    m_textColor = color;
    update();
}

void QVItemInfoView::setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    update();
}

void QVItemInfoView::setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) {
    m_titleInfo = titleInfo;
    // The record is stored first because the look-up reads it. The panel meanwhile shows the
    // record's lines without an episode, and the answer brings a second layout.
    updateLastPlayed();
    updateGeometry();
    update();
}

void QVItemInfoView::updateLastPlayed() {
    const bool wasShown = m_lastPlayedEpisode != nullptr;
    m_lastPlayedEpisode.reset();
    m_numberOfEpisodesBehind = 0;
    // Counted up even when the call ends early below, so that answers to older calls are dropped.
    // If title A's look-up is number 1 and B is set before it answers, m_lookUp is 2 and A's
    // answer is ignored.
    const quint64 lookUp = ++m_lookUp;
    if (!m_titleInfo || !m_database) {
        if (wasShown)
            update();
        return;
    }
    // Turns null when the widget is destroyed, which ends a late answer before it touches any
    // member.
    const QPointer<QVItemInfoView> self(this);
    const std::shared_ptr<QVTitleInfo> title = m_titleInfo;
    // The line shown goes when the answer comes, whatever it is: an episode marked new
    // answers none, and its line must not stay until something else repaints the panel.
    m_database->lastPlayedEpisodeWithTitle(title, [self, title, lookUp](const auto& episode, qint64 behind) {
        if (!self || self->m_lookUp != lookUp)
            return;
        const auto season = episode ? episode->season() : nullptr;
        // Compares record objects, not identifiers: an episode that belongs to another object for
        // the same title is not shown.
        if (season && season->title() == self->m_titleInfo) {
            self->m_lastPlayedEpisode = episode;
            self->m_numberOfEpisodesBehind = behind;
        }
        self->updateGeometry();
        self->update();
    });
}

void QVItemInfoView::setLoading(bool loading) {
    if (loading == m_loading)
        return;
    m_loading = loading;
    updateGeometry();
    update();
}

QSize QVItemInfoView::sizeHint() const {
    // The height depends on wrapping, so it is worked out for the present width, or for 400 while
    // the widget has none.
    return {400, heightForWidth(width() > 0 ? width() : 400)};
}

int QVItemInfoView::heightForWidth(int width) const {
    if (!m_titleInfo) {
        // Room for the four lines, unwrapped, while they may still come; after a request
        // that brought no record ("Title not found.") an empty band would stay for good.
        if (!m_loading)
            return 0;
        const int line = QFontMetrics(labelFont(false)).height() + LineGap;
        // With a font 16 high a line takes 21, giving 15 + 84 + 15 - 5 = 109. The last gap is
        // taken back because only the margin follows it.
        return Margin + 4 * line + Margin - LineGap;
    }
    int y = Margin;
    for (const auto& line : QVItemPageRules::infoLines(*m_titleInfo, m_lastPlayedEpisode, m_numberOfEpisodesBehind))
        y += labelRect(line.text, QPoint(Margin, y), line.inverse, width).height() + LineGap;
    // If infoLines gives no lines, the result is 15 - 5 + 15 = 25.
    return y - LineGap + Margin;
}

void QVItemInfoView::paintEvent(QPaintEvent*) {
    if (!m_titleInfo || !m_textColor.isValid() || !m_backgroundColor.isValid())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    int y = Margin;
    for (const auto& line : QVItemPageRules::infoLines(*m_titleInfo, m_lastPlayedEpisode, m_numberOfEpisodesBehind))
        y += drawLabel(painter, line.text, QPoint(Margin, y), line.inverse).height() + LineGap;
}

QRect QVItemInfoView::labelRect(const QString& text, QPoint point, bool inverse, int width) const {
    // Runs from the point to one margin before the right edge: 370 wide for a width of 400 and x
    // at 15. The large height leaves wrapped text unbounded, and the maximum keeps a very narrow
    // panel from giving a negative width.
    const QRect room(point, QSize(std::max(0, width - Margin - point.x()), QWIDGETSIZE_MAX / 2));
    const QSize measured = QFontMetrics(labelFont(inverse)).boundingRect(room, Qt::TextWordWrap, text).size();
    return inverse ? QRect(QVItemPageRules::badgeForText(point, measured).badge) : QRect(point, measured);
}

QRect QVItemInfoView::drawLabel(QPainter& painter, const QString& text, QPoint point, bool inverse) const {
    const QFont font = labelFont(inverse);
    const QRect room(point, QSize(std::max(0, width() - Margin - point.x()), QWIDGETSIZE_MAX / 2));
    const QRect measured = QFontMetrics(font).boundingRect(room, Qt::TextWordWrap, text);
    // Only the measured size is kept; the position is set back to the point asked for, as in
    // labelRect.
    QRect textRect(point, measured.size());
    QRect result = textRect;
    if (inverse) {
        const auto badge = QVItemPageRules::badgeForText(point, measured.size());
        painter.setPen(Qt::NoPen);
        // A badge swaps the two colours: the text colour fills it and the background colour writes
        // on it.
        painter.setBrush(m_textColor);
        painter.drawRoundedRect(badge.badge, 3, 3);
        textRect = badge.text;
        // paintEvent moves down by the height returned, so for a badge it must be the badge's and
        // not the text's.
        result = badge.badge;
    }
    painter.setFont(font);
    painter.setPen(inverse ? m_backgroundColor : m_textColor);
    painter.drawText(textRect, Qt::TextWordWrap, text);
    return result;
}
