// A window of the shared controls for the tests that drive them with real X input: a
// WAYWindow with a 40-point strip, the hover, round, back and user buttons, an aligned
// text field and a spinner. It prints what it hears on standard output, one line each:
// "ready WINDOW-ID", "hover NAME on|off", "click NAME". Closing the window ends it with
// status 0.
//
//   qv_controls_window [--avatar URL]

#include "catalogue/QVUser.h"
#include "widgets/LNProgressIndicator.h"
#include "widgets/QVBackButton.h"
#include "widgets/QVCircularButton.h"
#include "widgets/QVHoverButton.h"
#include "widgets/QVImages.h"
#include "widgets/QVTextField.h"
#include "widgets/QVUserButton.h"
#include "widgets/WAYWindow.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

// Flushes after each line because standard output is fully buffered when it is a pipe: without the
// flush a reader waiting for "ready" or "click" would not see the line until the buffer filled or
// the program ended.
void say(const QString& line) {
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

// Copies the object name once, when connecting, so setObjectName() must come before this call or
// the lines carry an empty name. The button is also the context object, so both connections end
// with it.
void report(QVTrackingButton* button) {
    const QString name = button->objectName();
    QObject::connect(button, &QVTrackingButton::mouseInsideChanged, button, [name](bool inside) {
        say(QStringLiteral("hover %1 %2").arg(name, inside ? QStringLiteral("on") : QStringLiteral("off")));
    });
    QObject::connect(button, &QAbstractButton::clicked, button, [name] { say(QStringLiteral("click ") + name); });
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QUrl avatar;
    const QStringList arguments = QApplication::arguments();
    // With "--avatar" as the last argument there is no value to read, so the URL stays empty and
    // invalid, and the user button below gets no user.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--avatar")); at >= 0 && at + 1 < arguments.size())
        avatar = QUrl(arguments[at + 1]);

    WAYWindow window;
    window.setWindowTitle(QStringLiteral("Controls"));
    window.setGeometry(100, 100, 420, 220);
    window.setTitleBarHeight(40);
    window.setHidesTitle(false);
    window.setVibrantLightAppearance();
    QPalette palette = window.palette();
    // The X11 test compares a pixel of the hovered button with exactly this colour, so the two
    // must change together.
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x6f, 0xdb));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    window.setPalette(palette);

    QWidget* content = window.contentView();
    auto* hover = new QVHoverButton(content);
    hover->setObjectName(QStringLiteral("hover"));
    hover->setText(QStringLiteral("Hover me"));
    // Positions are relative to the content view, below the 40-point strip. The centre here is
    // (80, 34), which the X11 test reaches at (80, 40 + 34) in window coordinates.
    hover->setGeometry(20, 20, 120, 28);
    auto* round = new QVCircularButton(content);
    round->setObjectName(QStringLiteral("round"));
    round->setImage(QVImages::imageOfSubtitlesWithColor(QColor(40, 40, 40), 2));
    round->setAlternateImage(QVImages::imageOfSubtitlesWithColor(QColor(0x2a, 0x6f, 0xdb), 2));
    round->setGeometry(160, 12, 48, 48);
    auto* back = new QVBackButton(content);
    back->setObjectName(QStringLiteral("back"));
    back->setText(QStringLiteral("Library"));
    back->setGeometry(230, 22, 120, 24);
    auto* user = new QVUserButton(content);
    user->setObjectName(QStringLiteral("user"));
    user->setAllowsEditing(true);
    if (avatar.isValid()) {
        auto account = std::make_shared<QVUser>();
        account->setUsername(QStringLiteral("ann"));
        account->setImageURL(avatar);
        user->setUser(account);
    }
    user->setGeometry(20, 80, 160, 30);
    auto* field = new QVTextField(content);
    field->setStringValue(QStringLiteral("A label centred in its box"));
    field->setVerticalAlignment(1);
    field->setGeometry(200, 80, 200, 40);
    auto* spinner = new LNProgressIndicator(content);
    spinner->setGeometry(20, 125, 32, 32);
    // The list type is spelled out because the four pointers have different types, from which no
    // common element type could be deduced.
    for (QVTrackingButton* button : std::initializer_list<QVTrackingButton*>{hover, round, back, user})
        report(button);
    // The X11 test counts on this chain: one Tab from the hover button reaches the round one, a
    // second reaches the back button.
    QWidget::setTabOrder(hover, round);
    QWidget::setTabOrder(round, back);
    QWidget::setTabOrder(back, user);

    window.show();
    window.activateWindow();
    hover->setFocus();
    // A zero timer fires once the event loop runs, so "ready" is not printed before the program
    // can take input.
    QTimer::singleShot(0, &window, [&window] { say(QStringLiteral("ready %1").arg(window.winId())); });
    return application.exec();
}
