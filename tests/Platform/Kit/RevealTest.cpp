#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/Reveal.h"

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

#include "RevealTest.moc"
