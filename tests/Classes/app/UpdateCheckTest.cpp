// "Check For Update…" asks a stand-in PackageKit service on a private bus of the test's own, and
// the alert says what it answered.
#include "AppTestSupport.h"

#include "Classes/app/TQUpdateCheck.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

using namespace tq;

namespace {

// A file that a package of this machine installed: the check asks about dpkg's own package.
const QString kPackagedProgram = QStringLiteral("/usr/bin/dpkg-query");
const QString kPackagedProgramPackage = QStringLiteral("dpkg");

// One GetUpdates transaction of the stand-in: lists `updates`, then finishes with `exit`.
class StandInTransaction : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Transaction")
public:
    // The answer is fixed at construction: the lists and the exit code are kept here until
    // GetUpdates plays them back.
    StandInTransaction(QStringList updates, uint exit, QString error) : myUpdates(std::move(updates)), myExit(exit), myError(std::move(error)) {}
    // Stays 0 until GetUpdates is called, so a test comparing it with 2 also notices a transaction
    // that was never asked.
    qulonglong filterAsked = 0;

public slots:
    void GetUpdates(qulonglong filter)
    {
        filterAsked = filter;
        // The answer comes as signals after the call has returned, as PackageKit's does.
        QTimer::singleShot(10, this, [this] {
            for (const QString &id : myUpdates)
                emit Package(11, id, QStringLiteral("an update"));
            // An error goes out before Finished, which closes the transaction. With an empty text
            // no ErrorCode is sent, so a failing exit code can also be played without any
            // explanation.
            if (!myError.isEmpty())
                emit ErrorCode(4, myError);
            emit Finished(myExit, 10);
        });
    }

signals:
    void Package(uint info, const QString &packageId, const QString &summary);
    void ErrorCode(uint code, const QString &details);
    void Finished(uint exit, uint runtime);

private:
    QStringList myUpdates;
    uint myExit;
    QString myError;
};

// Hands out one transaction per CreateTransaction call. Each copies `updates`, `exit` and `error`
// as they are at that moment, so a test sets them before it starts a check.
class StandInPackageKit : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit")
public:
    explicit StandInPackageKit(QDBusConnection bus) : myBus(bus) {}
    QStringList updates;
    uint exit = 1;
    QString error;
    // Owns the transactions, since registering an object on the bus does not take ownership. They
    // are kept after finishing so that tests can count them and read the filter of the last.
    std::vector<std::unique_ptr<StandInTransaction>> transactions;

public slots:
    QDBusObjectPath CreateTransaction()
    {
        // Numbered before the push, so the first path is "/1_standin" and the second "/2_standin";
        // no two transactions share a path.
        const QString path = QStringLiteral("/%1_standin").arg(transactions.size() + 1);
        transactions.push_back(std::make_unique<StandInTransaction>(updates, exit, error));
        // The signals must be exported too, because the whole answer travels through them.
        myBus.registerObject(path, transactions.back().get(), QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection myBus;
};

// A bus of the test's own: dbus-daemon with a session configuration in a temporary folder.
struct PrivateBus {
    PrivateBus()
    {
        // Without forking the daemon stays this process's child, so the destructor can terminate
        // it. It prints its address to standard output, where readLine() picks it up.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                     QStringLiteral("--address=unix:dir=") + dir.path()});
        // On failure `address` stays empty, which the tests assert against before going on.
        if (!daemon.waitForStarted() || !daemon.waitForReadyRead(10000))
            return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        qputenv("SCENIRA_PACKAGE_MANAGER_BUS", address.toUtf8());
    }
    ~PrivateBus()
    {
        qunsetenv("SCENIRA_PACKAGE_MANAGER_BUS");
        // Qt keeps connections by name. Unless they are dropped here, the next PrivateBus would
        // get back a connection to this finished daemon under the same name.
        QDBusConnection::disconnectFromBus(QStringLiteral("standin-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("scenira-package-manager-bus"));
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    QDBusConnection serviceConnection() const { return QDBusConnection::connectToBus(address, QStringLiteral("standin-service")); }
    // Declared before `daemon` so that it is destroyed after it: the daemon's socket lives in this
    // folder.
    QTemporaryDir dir;
    QProcess daemon;
    QString address;
};

TQUpdateCheckResult check(const QString &program)
{
    // Declared before `update`, so the variable the callback writes to outlives the check.
    std::optional<TQUpdateCheckResult> answer;
    TQUpdateCheck update(program, [&](const TQUpdateCheckResult &r) { answer = r; });
    update.start();
    EXPECT_FALSE(answer) << "the answer comes after start() returns";
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
    // After a timeout the failure is already recorded; a default result lets the caller continue
    // without reading an empty optional.
    return answer.value_or(TQUpdateCheckResult{});
}

} // namespace

TEST(UpdateCheck, AsksThePackageManagerAboutThePackageThatInstalledTheProgram)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon gave no address";
    using Kind = TQUpdateCheckResult::Kind;

    // No package manager on the bus: said in plain words.
    EXPECT_EQ(check(kPackagedProgram).kind, Kind::NoPackageManager);

    QDBusConnection service = bus.serviceConnection();
    ASSERT_TRUE(service.isConnected());
    StandInPackageKit packageKit(service);
    // The object is registered before the service name, so whoever sees the name also finds the
    // object.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/PackageKit"), &packageKit, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.PackageKit")));

    // Package ids are split by semicolons, name first and version second:
    // "dpkg;99.1.2;amd64;debian-security" gives 99.1.2. "dpkgx" must not count as dpkg, so the
    // whole name has to match. Exit 1 is success; 2 and 3 are failures, with and without an error
    // text.
    const struct {
        QStringList updates;
        uint exit;
        QString error;
        Kind kind;
        QString version;
    } cases[] = {
        {{QStringLiteral("libc6;9.9;amd64;debian"), QStringLiteral("dpkg;99.1.2;amd64;debian-security")}, 1, {}, Kind::NewerVersionAvailable, QStringLiteral("99.1.2")},
        {{QStringLiteral("libc6;9.9;amd64;debian"), QStringLiteral("dpkgx;1;amd64;debian")}, 1, {}, Kind::UpToDate, {}},
        {{}, 1, {}, Kind::UpToDate, {}},
        {{}, 2, QStringLiteral("The package cache could not be refreshed."), Kind::Failed, {}},
        {{}, 3, {}, Kind::Failed, {}},
    };
    for (const auto &c : cases) {
        packageKit.updates = c.updates;
        packageKit.exit = c.exit;
        packageKit.error = c.error;
        const TQUpdateCheckResult result = check(kPackagedProgram);
        EXPECT_EQ(result.kind, c.kind) << c.updates.join(' ').toStdString();
        EXPECT_EQ(result.packageName, kPackagedProgramPackage);
        EXPECT_EQ(result.availableVersion, c.version);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(result.detail, c.error);
        }
        // Stops the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(packageKit.transactions.empty());
        EXPECT_EQ(packageKit.transactions.back()->filterAsked, 2u) << "no filter: every update";
    }

    // A program that came from no package: the package manager is not asked.
    const size_t asked = packageKit.transactions.size();
    // The test's own executable serves as the program that no package installed.
    EXPECT_EQ(check(QCoreApplication::applicationFilePath()).kind, Kind::NotInstalledFromPackage);
    // An unchanged count shows that no transaction was created for it.
    EXPECT_EQ(packageKit.transactions.size(), asked);
}

TEST(UpdateCheck, TheMenuItemSaysWhatThePackageManagerAnswered)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QDBusConnection service = bus.serviceConnection();
    StandInPackageKit packageKit(service);
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/PackageKit"), &packageKit, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.PackageKit")));
    packageKit.updates = {QStringLiteral("dpkg;99.1.2;amd64;debian")};

    test::Application app;
    app.delegate.setUpdateCheckProgramPath(kPackagedProgram);
    QMessageBox *shown = nullptr;
    app.delegate.checkForUpdates(nullptr);
    app.delegate.checkForUpdates(nullptr);   // one check at a time
    // The alert is looked for among the visible top-level windows; asserting the wait keeps the
    // lines below from using a null `shown`.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                shown = box;
        return shown != nullptr;
    }, 20000));
    EXPECT_EQ(shown->text(), "A newer version of Scenira is available.");
    EXPECT_TRUE(shown->informativeText().contains("99.1.2")) << shown->informativeText().toStdString();
    EXPECT_TRUE(shown->informativeText().contains("\"dpkg\"")) << shown->informativeText().toStdString();
    // Two calls, yet one transaction: the second was ignored while the first was running.
    EXPECT_EQ(packageKit.transactions.size(), 1u);
    EXPECT_FALSE(app.delegate.isCheckingForUpdates());
    // Closes the alert last, after everything has been read from it.
    QTest::keyClick(shown, Qt::Key_Escape);
}

#include "UpdateCheckTest.moc"
