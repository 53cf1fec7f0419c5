/*
 * Drives the launch counter, which may offer a sign-in, and the tasks run at shut-down. A Recorder
 * supplies the collaborators: it notes what is asked and holds each completion back until the test
 * calls it, so a test can change things while a question or a sync is still open. The launch count
 * and the don't-ask flag live in the process-wide user defaults, which is why the fixture clears
 * both before each test.
 */
#include "app/QVLib.h"

#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Records what the launch counter and the shut-down tasks ask of the outside.
struct Recorder {
    bool signedIn = false;
    int questions = 0;
    QString title;
    std::optional<QString> positive;
    std::optional<QString> suppression;
    // Holds the completion of the latest question or sync, each new one replacing the last. It is
    // empty until something is asked, and calling it then would throw.
    std::function<void(bool, bool)> answer;
    int signInRequests = 0;
    QStringList steps;

    // The functions capture this, so the recorder must stay in place for as long as they are
    // installed.
    QVLib::Collaborators collaborators() {
        QVLib::Collaborators c;
        c.isSignedIn = [this] { return signedIn; };
        c.askQuestion = [this](const QString& t, const QString&, const std::optional<QString>& p,
                               const std::optional<QString>& s, std::function<void(bool, bool)> done) {
            ++questions;
            title = t;
            positive = p;
            suppression = s;
            answer = std::move(done);
        };
        c.requestSignIn = [this] { ++signInRequests; };
        c.synchronizeDatabase = [this](std::function<void()> done) {
            steps << u"sync"_s;
            // Wrapped to fit answer's type; the two flags are ignored, and any call ends the sync.
            answer = [done](bool, bool) { done(); };
        };
        c.saveDownloads = [this] { steps << u"save downloads"_s; };
        c.closeCaches = [this] { steps << u"close caches"_s; };
        return c;
    }
};

class LibTest : public ::testing::Test {
protected:
    // Each test starts from defaults that no earlier test in the process wrote.
    void SetUp() override {
        auto& defaults = platform::UserDefaults::standard();
        defaults.removeObject(QString::fromLatin1(QVLib::LaunchCountKey));
        defaults.removeObject(QString::fromLatin1(QVLib::DontAskForSignInKey));
        QVLib::setCollaborators(recorder.collaborators());
    }
    // Puts the default collaborators back while recorder still exists, as the installed ones point
    // into it.
    void TearDown() override { QVLib::setCollaborators(QVLib::defaultCollaborators()); }
    void setLaunches(int count) {
        platform::UserDefaults::standard().setObject(QString::fromLatin1(QVLib::LaunchCountKey), count);
    }
    int launches() {
        return platform::UserDefaults::standard().objectForKey(QString::fromLatin1(QVLib::LaunchCountKey)).toInt();
    }
    Recorder recorder;
};

} // namespace

TEST_F(LibTest, TheSixthLaunchPromptsSomebodyNotSignedIn) {
    struct Case {
        int before;
        bool signedIn;
        bool dontAsk;
        bool prompts;
    };
    // The first number is the count before the launch: 4 becomes 5 and stays quiet, 5 becomes 6
    // and prompts, and 12 becomes 13 and still prompts. Being signed in or having suppressed the
    // question silences a launch that would otherwise prompt.
    const Case cases[] = {
        {0, false, false, false}, {4, false, false, false}, {5, false, false, true},
        {12, false, false, true}, {5, true, false, false},  {5, false, true, false},
    };
    for (const Case& c : cases) {
        Recorder fresh;
        QVLib::setCollaborators(fresh.collaborators());
        // Setting this after installing the collaborators works because they read the field when
        // called.
        fresh.signedIn = c.signedIn;
        setLaunches(c.before);
        platform::UserDefaults::standard().setObject(QString::fromLatin1(QVLib::DontAskForSignInKey), c.dontAsk);
        QVLib::increaseNumberOfLaunches();
        EXPECT_EQ(launches(), c.before + 1);
        EXPECT_EQ(fresh.questions, c.prompts ? 1 : 0) << c.before << c.signedIn << c.dontAsk;
        if (c.prompts) {
            EXPECT_EQ(fresh.title, u"Would you like to sign in?"_s);
            EXPECT_EQ(fresh.positive, u"Sign In"_s);
            // The optional holds an empty string, which is not equal to an unset optional.
            EXPECT_EQ(fresh.suppression, QString()) << "an empty title: the standard check box";
        }
    }
}

TEST_F(LibTest, TheAnswerIsKeptAndSignInIsAskedOnlyOfSomebodyStillSignedOut) {
    setLaunches(5);
    QVLib::increaseNumberOfLaunches();
    ASSERT_TRUE(recorder.answer);
    // The first flag accepts the sign-in, the second ticks the suppression box.
    recorder.answer(true, true);
    EXPECT_EQ(recorder.signInRequests, 1);
    EXPECT_TRUE(platform::UserDefaults::standard().objectForKey(QString::fromLatin1(QVLib::DontAskForSignInKey)).toBool());
    QVLib::increaseNumberOfLaunches();
    EXPECT_EQ(recorder.questions, 1) << "once suppressed, never again";

    platform::UserDefaults::standard().setObject(QString::fromLatin1(QVLib::DontAskForSignInKey), false);
    // The count is now 8, after 6 and 7, so clearing the flag is enough to bring the question
    // back.
    QVLib::increaseNumberOfLaunches();
    ASSERT_EQ(recorder.questions, 2);
    recorder.signedIn = true; // signed in while the question was up
    recorder.answer(true, false);
    // Still 1 although the answer was yes: whether somebody is signed in is read again when the
    // answer comes.
    EXPECT_EQ(recorder.signInRequests, 1);
}

TEST_F(LibTest, ShutDownSavesAndClosesBeforeTheSyncEnds) {
    bool done = false;
    QVLib::runOnWillTerminateTasksWithCompletion([&] { done = true; });
    // Saving and closing do not wait for the sync, which is still open here; only the completion
    // does.
    EXPECT_EQ(recorder.steps, (QStringList{u"sync"_s, u"save downloads"_s, u"close caches"_s}));
    EXPECT_FALSE(done);
    recorder.answer(false, false);
    EXPECT_TRUE(done);
}
