// crashkit-child: a small program that starts the crash kit as the application does
// (Keel::with the shared Faultline, analytics registered first), against the endpoints of
// its environment, and crashes when asked. The end-to-end tests run it twice: a first run
// that crashes, a second that uploads the report.
//
//   crashkit-child [--crash] [--crash-before-loop] [--answers N,N,...] [--exit-after MS] [--delegate] [--tag-reports]
//
// --crash writes through a null pointer in crashkit::writeThroughNullPointer once the event
// loop has turned; --crash-before-loop does so before it (the launch marker stays).
// --answers scripts the prompt: each alert prints "prompt<TAB>title<TAB>message<TAB>buttons"
// and takes the next answer (1002 once they run out). --delegate sets a kit delegate that
// prints "delegate heard the crash" from the crashing thread; --tag-reports has it add the
// user key "tag-key" and the user identifier "user-7" to each earlier report. Prints
// "started" once the kit started.

#include "crashsdk/Faultline.h"
#include "crashsdk/Keel.h"
#include "crashsdk/tally/Tally.h"

#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <deque>

#include <unistd.h>

namespace crashkit {

[[gnu::noinline]] void writeThroughNullPointer(volatile int* target) {
    *target = 42;
}

} // namespace crashkit

namespace {

class ScriptedPresenter final : public FLTAlertPresenter {
public:
    explicit ScriptedPresenter(std::deque<int> answers)
        : answers_(std::move(answers)) {}
    int runModal(const QString& title, const QString& message, const QStringList& buttons) override {
        std::printf("prompt\t%s\t%s\t%s\n", title.toUtf8().constData(), message.toUtf8().constData(),
                    buttons.join(u'|').toUtf8().constData());
        std::fflush(stdout);
        if (answers_.empty())
            return FLTAlertPresenter::firstButtonReturn + 2;
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

private:
    std::deque<int> answers_;
};

// The application's kit delegate: --delegate hears the crash on the crashing thread (a
// plain write(2), nothing that allocates); --tag-reports adds a key and a user identifier
// to each earlier report before it is sent.
class ChildDelegate final : public FaultlineDelegate {
public:
    bool hearCrash = false;
    bool tagReports = false;
    bool answers(Method method) const override {
        return (method == Method::DidDetectCrash && hearCrash) || (method == Method::DidDetectReport && tagReports);
    }
    void faultlineDidDetectCrash(Faultline&) override {
        static const char line[] = "delegate heard the crash\n";
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, sizeof line - 1);
    }
    void faultlineDidDetectReportForLastExecution(const FaultlineReportInfo& report,
                                                  std::function<void(bool)> completion) override {
        report.setObjectValue(QStringLiteral("tag-value"), QStringLiteral("tag-key"));
        report.setUserIdentifier(QStringLiteral("user-7"));
        completion(true);
    }
};

void crash() {
    std::fflush(stdout);
    crashkit::writeThroughNullPointer(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    bool crashAfterStart = false;
    bool crashBeforeLoop = false;
    int exitAfter = 0;
    std::deque<int> answers;
    const auto delegate = std::make_shared<ChildDelegate>();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--crash") == 0)
            crashAfterStart = true;
        else if (std::strcmp(argv[i], "--crash-before-loop") == 0)
            crashBeforeLoop = true;
        else if (std::strcmp(argv[i], "--delegate") == 0)
            delegate->hearCrash = true;
        else if (std::strcmp(argv[i], "--tag-reports") == 0)
            delegate->tagReports = true;
        else if (std::strcmp(argv[i], "--exit-after") == 0 && i + 1 < argc)
            exitAfter = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--answers") == 0 && i + 1 < argc) {
            for (const QByteArray& answer : QByteArray(argv[++i]).split(','))
                answers.push_back(answer.toInt());
        }
    }
    if (delegate->hearCrash || delegate->tagReports)
        Faultline::sharedInstance().setDelegate(delegate);
    Faultline::sharedInstance().setAlertPresenter(std::make_shared<ScriptedPresenter>(answers));
    Keel::sharedSDK().setDebug(false);
    Tally::sharedInstance();
    Keel::with({Faultline::sharedInstance()});
    std::printf("started\n");
    std::fflush(stdout);
    if (crashBeforeLoop)
        crash();
    if (crashAfterStart)
        QTimer::singleShot(50, [] { crash(); });
    if (exitAfter > 0)
        QTimer::singleShot(exitAfter, &app, &QCoreApplication::quit);
    return QCoreApplication::exec();
}
