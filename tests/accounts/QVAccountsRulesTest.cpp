// The account views' rules and the subscribe button's geometry, as tables.

#include "accounts/QVAccountsRules.h"
#include "catalogue/QVAPI.h"
#include "accounts/QVSubscribeButtonGeometry.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

using namespace Qt::StringLiterals;
using namespace QVAccountsRules;

namespace {

// Calls the account rules and the button layout as plain functions, without a widget or a service.
// The larger tests walk a table of inputs and expected results, and where a check streams a value
// on failure, that value tells which row broke. The picture test goes through real files in a
// temporary folder, some of them forged by pngClaiming so that the header and the contents
// disagree. The tests share no state, so they can run in any order.
TEST(AccountsRules, SignInAndSignUpButtons) {
    EXPECT_FALSE(signInEnabled(u"alice"_s, u""_s));
    EXPECT_TRUE(signInEnabled(u"alice"_s, u"pw"_s));
    EXPECT_FALSE(signInEnabled(u""_s, u"pw"_s));

    const QString mismatch = passwordsDontMatchMessage();
    EXPECT_EQ(mismatch, u"Passwords don't match"_s);
    struct Case {
        QString user, email, password, confirmation;
        SignUpState expected;
    };
    // Each expectation is the message to show, then whether the form may be sent. The mismatch
    // message needs both passwords filled in and different; a missing user name or email only
    // keeps the form from being sent, without a message.
    const Case cases[] = {
        {u"a"_s, u"e"_s, u"pw"_s, u""_s, {}},                 // confirmation empty: no message
        {u"a"_s, u"e"_s, u""_s, u"pw"_s, {}},
        {u"a"_s, u"e"_s, u"pw"_s, u"px"_s, {mismatch, false}}, // differ
        {u"a"_s, u"e"_s, u"pw"_s, u"pw"_s, {{}, true}},
        {u""_s, u"e"_s, u"pw"_s, u"pw"_s, {{}, false}},       // match, user name missing
        {u"a"_s, u""_s, u"pw"_s, u"pw"_s, {{}, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(signUpState(c.user, c.email, c.password, c.confirmation), c.expected)
            << c.password.toStdString() << "/" << c.confirmation.toStdString();
}

TEST(AccountsRules, ReturnKey) {
    struct Case {
        int field, count;
        bool enabled, empty, wraps;
        ReturnKeyAction expected;
    };
    // An expectation is whether to submit, then the index of the field to move to, with nullopt
    // for staying put. Submitting wins over moving, so the first row stays although field 1
    // follows. With wrapping, field 1 of 2 goes on to (1 + 1) % 2 = 0; without it, field 3 of 4
    // has no successor.
    const Case cases[] = {
        {0, 2, true, false, true, {true, std::nullopt}},  // enabled: submit from anywhere
        {1, 2, false, true, true, {}},                    // empty field: swallowed, nothing moves
        {0, 2, false, false, true, {false, 1}},           // user name -> password
        {1, 2, false, false, true, {false, 0}},           // password -> user name
        {2, 4, false, false, false, {false, 3}},          // password -> confirmation
        {3, 4, false, false, false, {}},                  // confirmation keeps the focus
    };
    for (const Case& c : cases)
        EXPECT_EQ(returnKeyAction(c.field, c.count, c.enabled, c.empty, c.wraps), c.expected) << c.field;
}

// Dated next episodes first, soonest first; undated last, in their order.
TEST(AccountsRules, SubscriptionOrder) {
    // Episode 1 aired in 2020 in each series, so only the optional second episode can count as the
    // next one. An empty date leaves that episode out and makes the series undated.
    const auto series = [](const QString& id, const QString& next) {
        QVariantList episodes{QVariantMap{{u"number"_s, 1}, {u"released"_s, u"20200101"_s}}};
        if (!next.isEmpty())
            episodes.append(QVariantMap{{u"number"_s, 2}, {u"released"_s, next}});
        return QVTitleInfo::titleInfoWithDictionary(
            {{u"imdb_id"_s, id},
             {u"kind"_s, u"series"_s},
             {u"seasons"_s, QVariantList{QVariantMap{{u"number"_s, 1}, {u"episodes"_s, episodes}}}}});
    };
    // The dated titles stand in the wrong order and the undated ones lie between them, so the
    // result shows both the sorting by date and that u1, u2, u3 keep their relative order.
    const QList<std::shared_ptr<QVTitleInfo>> titles{series(u"u1"_s, {}), series(u"late"_s, u"20300101"_s),
                                                     series(u"u2"_s, {}), series(u"soon"_s, u"20250101"_s),
                                                     series(u"u3"_s, {})};
    QStringList order;
    // The present moment is passed in, here noon on 1 June 2024, so both dated episodes lie ahead
    // of it whatever day the test runs.
    for (const auto& title : sortedSubscriptions(titles, QDateTime(QDate(2024, 6, 1), QTime(12, 0))))
        order.append(title->imdbID());
    EXPECT_EQ(order, (QStringList{u"soon"_s, u"late"_s, u"u1"_s, u"u2"_s, u"u3"_s}));
}

// A PNG whose header claims `width` × `height` over a tiny picture.
QByteArray pngClaiming(quint32 width, quint32 height) {
    // A real encoder writes the file, so everything but the claimed size and its checksum is a
    // well-formed PNG.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // IHDR: length(4) "IHDR"(4) width(4) height(4) ... crc over type and data.
    const qsizetype at = png.indexOf("IHDR");
    // PNG numbers are big-endian, so the highest byte goes first: 30000 is 0x7530 and becomes 00
    // 00 75 30. The index at points to the chunk's type, which puts the width 4 bytes on and the
    // height 8.
    for (int i = 0; i < 4; ++i) {
        png[at + 4 + i] = char(width >> (24 - 8 * i));
        png[at + 8 + i] = char(height >> (24 - 8 * i));
    }
    // The checksum covers the 4 type bytes and the 13 data bytes, 17 in all, and is stored right
    // behind them. Left at its old value, it could get the file refused for damage before its size
    // mattered.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + at), 17));
    for (int i = 0; i < 4; ++i)
        png[at + 17 + i] = char(crc >> (24 - 8 * i));
    return png;
}

TEST(AccountsRules, ProfilePictures) {
    QTemporaryDir dir;
    // Returns the path so that a call can stand inside another. The file object closes as the
    // lambda returns, so the bytes are on disk before the reader opens them.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // Contents that are no picture and a path with no file both give the error alternative of the
    // result, not an empty image.
    EXPECT_TRUE(std::holds_alternative<platform::Error>(readProfilePicture(write(u"a.png"_s, "not a picture"))));
    EXPECT_TRUE(std::holds_alternative<platform::Error>(readProfilePicture(dir.filePath(u"missing.png"_s))));
    // 30,000 × 30,000 claimed: refused or read scaled, never decoded whole.
    const auto huge = readProfilePicture(write(u"huge.png"_s, pngClaiming(30000, 30000)));
    if (const auto* image = std::get_if<QImage>(&huge)) {
        EXPECT_LE(std::max(image->width(), image->height()), ProfilePictureMaximumSide);
    }

    QImage wide(2000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    ASSERT_TRUE(wide.save(dir.filePath(u"wide.jpg"_s)));
    const auto scaled = readProfilePicture(dir.filePath(u"wide.jpg"_s));
    ASSERT_TRUE(std::holds_alternative<QImage>(scaled));
    // The longer side comes down from 2000 to 1024, a factor of 0.512, and the shorter follows
    // from 1000 to 512, so the proportions stay.
    EXPECT_EQ(std::get<QImage>(scaled).size(), QSize(1024, 512));
}

TEST(AccountsRules, ASubscriptionNotificationIsAboutTheTitleOfTheSameNumberOrElseIdentifier) {
    // Without a number the id key is left out altogether, so the title has none rather than a
    // zero.
    const auto title = [](std::optional<qint64> id, const QString& imdbID) {
        QVariantMap record{{u"imdb_id"_s, imdbID}};
        if (id)
            record.insert(u"id"_s, *id);
        return QVTitleInfo::titleInfoWithDictionary(record);
    };
    // Packs the named title the way the notification carries it, under the API's title key; the
    // second title is the one a view shows. Either may be null, and then the answer must be no.
    const auto about = [](const std::shared_ptr<QVTitleInfo>& named, const std::shared_ptr<QVTitleInfo>& shown) {
        return isSubscriptionNotificationAbout({{QString(QVAPITitleInfoKey), QVariant::fromValue(named)}}, shown);
    };
    EXPECT_TRUE(about(title(7, u"tt1"_s), title(7, u"tt2"_s)));  // the number decides
    EXPECT_FALSE(about(title(7, u"tt1"_s), title(8, u"tt1"_s)));
    EXPECT_FALSE(about(title(7, u"tt1"_s), title({}, u"tt1"_s))); // one number only: not the same
    EXPECT_TRUE(about(title({}, u"tt1"_s), title({}, u"tt1"_s)));
    // Two empty identifiers are equal as strings but identify nothing, so they don't count as a
    // match.
    EXPECT_FALSE(about(title({}, u""_s), title({}, u""_s)));
    EXPECT_FALSE(about(nullptr, title(7, u"tt1"_s)));
    EXPECT_FALSE(about(title(7, u"tt1"_s), nullptr));
}

TEST(SubscribeButtonGeometry, SplitCountNotchAndWord) {
    using namespace QVSubscribeButtonGeometry;
    struct Case {
        double countWidth;
        double split, countX, wordX;
    };
    const QSizeF bounds(150, 26), word(60, 14), gear(12, 12);
    // The rows fit a split of the count's width plus 10, but at least 40: 64 gives 74, and 30
    // gives just 40. The count is centred left of the split and rounded, (40 − 7) / 2 = 16.5 → 17.
    // The word is centred in what the notch leaves: from 48 to 150 are 102, (102 − 60) / 2 = 21;
    // from 82 only 68 remain, which gives 4.
    const Case cases[] = {
        // 3 followers: narrow count, split 40, count centred on 20.
        {7, 40, 17, 48 + 21},
        {29.9, 40, 5, 48 + 21},      // still below 40: centred on 20 (20 − 14.95 → 5)
        {30, 40, 5, 48 + 21},        // exactly 40
        {64, 74, 5, 82 + 4},         // wide count: the split and the notch move right
    };
    for (const Case& c : cases) {
        const Layout l = layout(bounds, QSizeF(c.countWidth, 14), word, gear);
        EXPECT_DOUBLE_EQ(l.split, c.split) << c.countWidth;
        EXPECT_DOUBLE_EQ(l.count.x(), c.countX) << c.countWidth;
        // Centred in height: (26 − 14) / 2 = 6, the same for each count width.
        EXPECT_DOUBLE_EQ(l.count.y(), 6);
        // The word is centred between the notch tip (split + 8) and the right edge.
        EXPECT_DOUBLE_EQ(l.word.x(), c.wordX) << c.countWidth;
        EXPECT_DOUBLE_EQ(l.gear.x(), c.split + 11);
        EXPECT_EQ(l.filledClip.value(2), QPointF(c.split + 8, 13)); // the notch tip at mid-height
    }
    // The spinner is centred in the part right of the split: (40 + 150) / 2 = 95, less 11 for half
    // its width. In height, 13 − 11 = 2.
    EXPECT_EQ(spinnerOrigin(bounds, 40), QPointF(75 + 20 - 11, 2));
}

} // namespace
