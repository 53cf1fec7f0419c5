/*
 * Holds the decisions behind the account forms and the subscription list as free functions: a
 * caller passes in the current state and gets back what to show or do. No state is kept between
 * calls. readProfilePicture also goes to a file, and answers with either an image or an error.
 */
#include "accounts/QVAccountsRules.h"

#include "catalogue/QVAPI.h"

#include <QCoreApplication>
#include <QImageReader>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace QVAccountsRules {

bool signInEnabled(const QString& username, const QString& password) {
    return !username.isEmpty() && !password.isEmpty();
}

QString passwordsDontMatchMessage() {
    return QCoreApplication::translate("QVSignUpViewController", "Passwords don't match");
}

SignUpState signUpState(const QString& username, const QString& email, const QString& password,
                        const QString& confirmation) {
    // While either password field is empty there is nothing to compare, so the button stays
    // disabled without a mismatch message.
    if (password.isEmpty() || confirmation.isEmpty())
        return {};
    if (password != confirmation)
        return {passwordsDontMatchMessage(), false};
    return {{}, !username.isEmpty() && !email.isEmpty()};
}

bool isSubscriptionNotificationAbout(const QVariantMap& userInfo, const std::shared_ptr<QVTitleInfo>& title) {
    // A missing key, or a value of another type, gives a null pointer, which the next check turns
    // into "not about this title".
    const auto named = userInfo.value(QString(QVAPITitleInfoKey)).value<std::shared_ptr<QVTitleInfo>>();
    if (!named || !title)
        return false;
    // If just one side has a series number the two differ, and the answer is no even when the IMDb
    // identifiers agree.
    if (named->ID() || title->ID())
        return named->ID() == title->ID();
    // Two titles that both lack an identifier must not match on their empty strings.
    return !named->imdbID().isEmpty() && named->imdbID() == title->imdbID();
}

ReturnKeyAction returnKeyAction(int field, int fieldCount, bool buttonEnabled, bool fieldEmpty, bool wraps) {
    if (buttonEnabled)
        return {true, std::nullopt};
    if (fieldEmpty || fieldCount <= 0)
        return {};
    // With three fields, field 0 moves to 1 and 1 to 2; from field 2 the test 3 < 3 fails, leaving
    // the choice between wrapping to 0 and no move.
    if (field + 1 < fieldCount)
        return {false, field + 1};
    return {false, wraps ? std::optional<int>(0) : std::nullopt};
}

QList<std::shared_ptr<QVTitleInfo>> sortedSubscriptions(QList<std::shared_ptr<QVTitleInfo>> titles,
                                                        const QDateTime& now) {
    // Looks up each date once before sorting instead of at every comparison. A null title, or one
    // without a next episode, gets an invalid date.
    QList<std::pair<QDateTime, std::shared_ptr<QVTitleInfo>>> keyed;
    keyed.reserve(titles.size());
    for (const auto& title : titles) {
        const auto next = title ? title->nextEpisode(now) : nullptr;
        keyed.append({next ? next->released() : QDateTime(), title});
    }
    // A dated title precedes an undated one, and two undated ones compare as equal in both
    // directions. That keeps the ordering consistent, as the sort requires, and lets the stable
    // sort preserve their order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (!a.first.isValid() || !b.first.isValid())
            return a.first.isValid() && !b.first.isValid();
        return a.first < b.first;
    });
    titles.clear();
    for (const auto& [date, title] : keyed)
        titles.append(title);
    return titles;
}

namespace {

constexpr int AllocationLimitMB = 256;

platform::Error pictureError(const QString& reason) {
    return platform::Error::withDescription(u"QVErrorDomain"_s, -1,
                                            QCoreApplication::translate("QVUserViewController",
                                                                        "The picture could not be read: %1")
                                                .arg(reason));
}

} // namespace

std::variant<QImage, platform::Error> readProfilePicture(const QString& path) {
    QImageReader reader(path);
    reader.setAllocationLimit(AllocationLimitMB);
    // Applies the orientation stored in the picture when it is read. The bounding box is square,
    // so a quarter turn after scaling still fits it.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return pictureError(reader.errorString());
    // Asked for before reading, so that formats able to decode at a reduced size need less memory:
    // 4000 × 3000 becomes 1024 × 768. Smaller pictures are not enlarged.
    if (size.width() > ProfilePictureMaximumSide || size.height() > ProfilePictureMaximumSide)
        reader.setScaledSize(size.scaled(ProfilePictureMaximumSide, ProfilePictureMaximumSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return pictureError(reader.errorString());
    // Checks the decoded image itself, so the limit holds even if the reader returned another size
    // than requested.
    if (image.width() > ProfilePictureMaximumSide || image.height() > ProfilePictureMaximumSide)
        image = image.scaled(ProfilePictureMaximumSide, ProfilePictureMaximumSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    return image;
}

} // namespace QVAccountsRules
