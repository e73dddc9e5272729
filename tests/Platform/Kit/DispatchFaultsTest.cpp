// Exceptions thrown by handlers the kit's application dispatches: an event handler of a
// widget, a timer, a queued call and a notice each throw with an undo group left open. The
// program goes on, the undo manager is balanced with what the group collected still undoable,
// and the user sees the internal-error alert once. (This program's application object is the
// kit's own, see CMakeLists.txt.)
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/NotificationQueue.h"
#include "Platform/Base/MainThread.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/Timer.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/Application.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace tq {
namespace {

const QString kFaultNotification = QStringLiteral("DispatchFaultsTestNotification");

// A handler's work: a change registered inside a group it opened, then a fault before the end.
struct HalfDoneWork {
    UndoManager undo;
    int value = 0;
    void run()
    {
        undo.beginUndoGrouping();
        value = 1;
        undo.registerUndo(this, [this] { value = 0; });
        undo.setActionName(QStringLiteral("Half Done"));
        throw std::runtime_error("injected fault");
    }
};

class ThrowingWidget : public QWidget {
public:
    std::function<void()> onKey;

protected:
    void keyPressEvent(QKeyEvent *) override { onKey(); }
};

QMessageBox *openAlert()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

bool waitFor(const std::function<bool()> &done) { return RunLoop::main().runUntil(done, 10); }

TEST(DispatchFaults, AThrowingHandlerIsCaughtTheUndoGroupsClosedAndTheUserTold)
{
    ASSERT_NE(qobject_cast<Application *>(QCoreApplication::instance()), nullptr);
    struct Case {
        const char *name;
        // Starts the handler's work so that the dispatch runs it.
        std::function<void(HalfDoneWork &, ThrowingWidget &)> start;
    } cases[] = {
        {"a key event", [](HalfDoneWork &work, ThrowingWidget &widget) {
             widget.onKey = [&work] { work.run(); };
             QTest::keyClick(&widget, Qt::Key_A);
         }},
        {"a timer", [](HalfDoneWork &work, ThrowingWidget &) {
             static Timer timer;
             timer.schedule(0, false, [&work] { work.run(); });
         }},
        {"a Qt timer", [](HalfDoneWork &work, ThrowingWidget &) { QTimer::singleShot(0, [&work] { work.run(); }); }},
        {"a queued call from another thread", [](HalfDoneWork &work, ThrowingWidget &) {
             std::unique_ptr<QThread> thread(QThread::create([&work] { performOnMainThread([&work] { work.run(); }); }));
             thread->start();
             thread->wait();
         }},
        {"a notice", [](HalfDoneWork &work, ThrowingWidget &) {
             NotificationCenter::defaultCenter().addObserver(kFaultNotification, nullptr, [&work](const Notification &) { work.run(); },
                                                             &work.undo);
             NotificationQueue::defaultQueue().enqueueNotification(Notification{kFaultNotification, nullptr, {}});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int caughtBefore = uncaughtExceptionCount();
        HalfDoneWork work;
        ThrowingWidget widget;
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        c.start(work, widget);
        ASSERT_TRUE(waitFor([&] { return openAlert() != nullptr; })) << "the user is told";
        EXPECT_EQ(uncaughtExceptionCount(), caughtBefore + 1);
        QMessageBox *alert = openAlert();
        EXPECT_EQ(alert->text(), "An internal error happened.");
        EXPECT_TRUE(alert->informativeText().contains("under a new name")) << alert->informativeText().toStdString();

        // Balanced, with the change still one undo step by its name.
        EXPECT_EQ(work.undo.groupingLevel(), 0);
        EXPECT_EQ(work.value, 1);
        EXPECT_TRUE(work.undo.canUndo());
        EXPECT_EQ(work.undo.undoActionName(), "Half Done");
        EXPECT_NO_THROW(work.undo.undo());
        EXPECT_EQ(work.value, 0);

        // The program goes on: the alert answers, and the next queued call runs.
        QTest::mouseClick(alert->buttons().front(), Qt::LeftButton);
        EXPECT_TRUE(waitFor([] { return openAlert() == nullptr; }));
        bool ran = false;
        QTimer::singleShot(0, [&ran] { ran = true; });
        EXPECT_TRUE(waitFor([&] { return ran; }));
        NotificationCenter::defaultCenter().removeObserver(&work.undo);
    }
}

TEST(DispatchFaults, FaultsInOneTurnGiveOneAlertAndAnUnknownExceptionIsCaughtToo)
{
    QStringList shown;
    const InternalErrorPresenter previous = setInternalErrorPresenter([&](const QString &message, const QString &) { shown << message; });
    const int caughtBefore = uncaughtExceptionCount();
    QTimer::singleShot(0, [] { throw std::runtime_error("first"); });
    QTimer::singleShot(0, [] { throw 42; });
    bool ran = false;
    QTimer::singleShot(5, [&ran] { ran = true; });
    EXPECT_TRUE(waitFor([&] { return ran && !shown.isEmpty(); }));
    RunLoop::main().runUntil([] { return false; }, 0.05);
    EXPECT_EQ(uncaughtExceptionCount(), caughtBefore + 2);
    EXPECT_EQ(shown, QStringList{"An internal error happened."});
    setInternalErrorPresenter(previous);
}

} // namespace
} // namespace tq
