#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/Reveal.h"
#include "support/FakeDesktopOpener.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tq;

namespace {

// The file manager's service as the tests' session bus offers it: it notes what it was asked
// and answers, or keeps the caller waiting.
class StandInFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    bool answers = true;
    QStringList shownURIs;
    QString startupId;
    int calls = 0;

public slots:
    void ShowItems(const QStringList &uris, const QString &startUpId, const QDBusMessage &message)
    {
        ++calls;
        shownURIs = uris;
        startupId = startUpId;
        if (!answers)
            message.setDelayedReply(true);   // and never answered
    }
};

class RevealTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
        ASSERT_TRUE(dir.isValid());
        file = QUrl::fromLocalFile(dir.filePath(QStringLiteral("clip one.mov")));
        QFile f(file.toLocalFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        setRevealFolderOpener([this](const QUrl &folder) {
            openedFolders << folder;
            return true;
        });
    }
    void TearDown() override
    {
        setRevealFolderOpener({});
        setFileManagerService({});
        if (standIn) {
            standInBus.unregisterObject(kFileManagerPath);
            standInBus.unregisterService(kFileManagerService);
            QDBusConnection::disconnectFromBus(standInBus.name());
        }
    }
    // A second connection of this process holds the service, as another program would.
    void startStandIn(bool answers)
    {
        standIn = std::make_unique<StandInFileManager>();
        standIn->answers = answers;
        standInBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager-stand-in"));
        ASSERT_TRUE(standInBus.registerObject(kFileManagerPath, standIn.get(), QDBusConnection::ExportAllSlots));
        // Tests run side by side on one bus: each stand-in waits its turn for the name.
        standInBus.interface()->registerService(kFileManagerService, QDBusConnectionInterface::QueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
        ASSERT_TRUE(RunLoop::main().runUntil([&] {
            return standInBus.interface()->serviceOwner(kFileManagerService).value() == standInBus.baseService();
        }, 60));
    }

    QTemporaryDir dir;
    QUrl file;
    QList<QUrl> openedFolders;
    std::unique_ptr<StandInFileManager> standIn;
    QDBusConnection standInBus{QString()};
};

} // namespace

TEST_F(RevealTest, TheFileManagerServiceReceivesTheFilesURI)
{
    startStandIn(true);
    ASSERT_TRUE(revealFileInFileManager(file));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return standIn->calls > 0; }, 10));
    EXPECT_EQ(standIn->shownURIs, QStringList{QStringLiteral("file://") + dir.path() + QStringLiteral("/clip%20one.mov")});
    EXPECT_TRUE(standIn->startupId.isEmpty());
    RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_TRUE(openedFolders.isEmpty()) << "the service answered: no folder is opened";
}

TEST_F(RevealTest, WithoutTheServiceTheFolderGoesToTheOpener)
{
    // A name nobody holds: other tests may hold the file manager's meanwhile.
    setFileManagerService(QStringLiteral("org.scenira.tests.NoFileManager"));
    ASSERT_TRUE(revealFileInFileManager(file));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !openedFolders.isEmpty(); }, 10));
    EXPECT_EQ(openedFolders, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
}

TEST_F(RevealTest, AServiceThatNeverAnswersFallsBackToTheOpener)
{
    startStandIn(false);
    ASSERT_TRUE(revealFileInFileManager(file));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !openedFolders.isEmpty(); }, 10));
    EXPECT_EQ(standIn->calls, 1);
    EXPECT_EQ(openedFolders, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
}

TEST_F(RevealTest, OnlyLocalFilesAreRevealed)
{
    for (const QUrl &url : {QUrl(QStringLiteral("https://example.org/a.mov")), QUrl()})
        EXPECT_FALSE(revealFileInFileManager(url)) << url.toString().toStdString();
    RunLoop::main().runUntil([] { return false; }, 0.1);
    EXPECT_TRUE(openedFolders.isEmpty());
}

// The desktop's opener program is asked with the URL as its one argument, and how it ends is
// what the caller hears: its exit status read, a crash told as one.
TEST(DesktopOpener, TheOpenersExitStatusIsWhatTheCallerHears)
{
    const struct {
        int exitStatus;
        const char *failureMentions;   // empty: opened
    } cases[] = {{0, ""}, {4, "exit status 4"}, {1, "exit status 1"}, {-9, "ended abnormally"}};
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/a folder/help.html"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.exitStatus);
        testsupport::FakeDesktopOpener opener(kDesktopOpenerProgram, c.exitStatus);
        ASSERT_TRUE(opener.isReady());
        int heard = 0;
        QString failure;
        openURLOnDesktop(url, [&](const QString &f) {
            ++heard;
            failure = f;
        });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return heard > 0; }, 30));
        RunLoop::main().runUntil([] { return false; }, 0.05);
        EXPECT_EQ(heard, 1) << "heard once";
        EXPECT_EQ(opener.asked(), QStringList{QString::fromUtf8(url.toEncoded())});
        if (*c.failureMentions == 0)
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        else
            EXPECT_TRUE(failure.contains(QLatin1String(c.failureMentions))) << failure.toStdString();
    }
}

// Without the file manager's service the folder goes to the opener; when that fails, the
// caller hears why.
TEST_F(RevealTest, AFolderTheOpenerCannotShowIsToldToTheCaller)
{
    setRevealFolderOpener({});
    setFileManagerService(QStringLiteral("org.scenira.tests.NoFileManager"));
    testsupport::FakeDesktopOpener opener(kDesktopOpenerProgram, 4);
    ASSERT_TRUE(opener.isReady());
    QString failure;
    ASSERT_TRUE(revealFileInFileManager(file, [&](const QString &f) { failure = f; }));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !failure.isEmpty(); }, 30));
    EXPECT_TRUE(failure.contains(QLatin1String("exit status 4"))) << failure.toStdString();
    EXPECT_EQ(opener.asked(), QStringList{QString::fromUtf8(QUrl::fromLocalFile(dir.path()).toEncoded())});
}

#include "RevealTest.moc"
