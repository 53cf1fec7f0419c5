#include "platform/dispatch/MainQueue.h"

#include "platform/dispatch/Completion.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>


using namespace Qt::StringLiterals;

namespace platform::detail {

namespace {
MainQueue* g_mainQueue = nullptr; // set once; the main queue lives as long as the process
} // namespace

MainQueue::MainQueue()
    : DispatchQueue(u"main"_s, true) {
    g_mainQueue = this;
}

bool MainQueue::isMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

bool MainQueue::isCurrent() const {
    return isMainThread();
}

QObject* MainQueue::receiverLocked() {
    if (m_receiver || m_applicationGone)
        return m_receiver;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return nullptr;
    m_receiver = new QObject;
    if (m_receiver->thread() != application->thread())
        m_receiver->moveToThread(application->thread());
    qAddPostRoutine(&MainQueue::applicationGone);
    return m_receiver;
}

// Runs in the main thread while the application object is being destroyed.
void MainQueue::applicationGone() {
    QObject* receiver = nullptr;
#if defined(__SANITIZE_THREAD__)
    std::deque<Task> posted; // dropped after the lock, as the receiver's are
#endif
    {
        std::lock_guard lock(g_mainQueue->m_mutex);
        g_mainQueue->m_applicationGone = true;
        receiver = std::exchange(g_mainQueue->m_receiver, nullptr);
#if defined(__SANITIZE_THREAD__)
        posted.swap(g_mainQueue->m_posted);
#endif
    }
    delete receiver; // discards the tasks still posted to it
}

#if defined(__SANITIZE_THREAD__)
void MainQueue::runOnePosted() {
    Task task;
    {
        std::lock_guard lock(g_mainQueue->m_mutex);
        if (g_mainQueue->m_posted.empty())
            return;
        task = std::move(g_mainQueue->m_posted.front());
        g_mainQueue->m_posted.pop_front();
    }
    task();
}
#endif

bool MainQueue::post(Task task) {
    std::lock_guard lock(m_mutex);
    QObject* receiver = receiverLocked();
    if (!receiver)
        return false;
    // Held under the lock: the receiver cannot be deleted while the task is posted.
#if defined(__SANITIZE_THREAD__)
    m_posted.push_back(std::move(task));
    QMetaObject::invokeMethod(receiver, [] { runOnePosted(); }, Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(receiver, std::move(task), Qt::QueuedConnection);
#endif
    return true;
}

void MainQueue::async(Task task) {
    if (post(std::move(task)))
        return;
    // Once the application object is gone the process is ending: a worker's late task for
    // the main thread is dropped without a word. Before one exists, it is a fault to say.
    std::lock_guard lock(m_mutex);
    if (!m_applicationGone)
        qWarning("dispatch: no application object; a task for the main queue was dropped");
}

void MainQueue::sync(const Task& task) {
    if (isMainThread()) {
        task();
        return;
    }
    auto completion = std::make_shared<Completion>();
    auto token = std::make_shared<CompletionToken>(completion);
    const bool posted = post([token, &task] {
        task();
        token->fire();
    });
    token.reset(); // only the posted task holds it now: dropping the task releases us
    if (!posted)
        qWarning("dispatch: no application object; a sync task for the main queue was dropped");
    (void)completion->wait();
}

} // namespace platform::detail
