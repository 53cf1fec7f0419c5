#pragma once
// The account views' rules as free functions: when the sign-in and sign-up buttons are
// enabled, the sign-up message, where Return takes the focus, the order of the
// subscription list, and reading a profile picture from a file. Pure (the picture reads
// its file); any thread.

#include "catalogue/QVTitleInfo.h"
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace QVAccountsRules {

[[nodiscard]] bool signInEnabled(const QString& username, const QString& password);

struct SignUpState {
    QString message; // empty: none
    bool enabled = false;
    friend bool operator==(const SignUpState&, const SignUpState&) = default;
};
[[nodiscard]] SignUpState signUpState(const QString& username, const QString& email, const QString& password,
                                      const QString& confirmation);
[[nodiscard]] QString passwordsDontMatchMessage();

// What Return does in field `field` of `fieldCount`: submit when the button is enabled;
// else, in a field that is not empty, move to the next field (the last wraps round to the
// first only when `wraps`); else nothing. The key counts as handled in every case.
struct ReturnKeyAction {
    bool submit = false;
    std::optional<int> focus;
    friend bool operator==(const ReturnKeyAction&, const ReturnKeyAction&) = default;
};
[[nodiscard]] ReturnKeyAction returnKeyAction(int field, int fieldCount, bool buttonEnabled, bool fieldEmpty,
                                              bool wraps);

// Soonest next episode first; titles without a dated next episode last, in their order.
[[nodiscard]] QList<std::shared_ptr<QVTitleInfo>> sortedSubscriptions(QList<std::shared_ptr<QVTitleInfo>> titles,
                                                                      const QDateTime& now);

// Whether a subscription notification (its user info) is about `title`: by series number
// when either has one, else by IMDb identifier. The button and the settings page both ask.
[[nodiscard]] bool isSubscriptionNotificationAbout(const QVariantMap& userInfo,
                                                   const std::shared_ptr<QVTitleInfo>& title);

// The width of every page the account popover's navigation shows (the subscription list
// and the settings of one title): the popover takes the width of the page pushed, and
// pages of different widths made it jump, or grow to Qt's default 640 for a page with none.
inline constexpr int PopoverPageWidth = 340;

// The picture in `path`, scaled to fit within 1024 × 1024 and decoded under an allocation
// limit; an error for a file that is not a picture or too large to decode.
inline constexpr int ProfilePictureMaximumSide = 1024;
[[nodiscard]] std::variant<QImage, platform::Error> readProfilePicture(const QString& path);

} // namespace QVAccountsRules
