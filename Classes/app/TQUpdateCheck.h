#pragma once
// "Check For Update…": updates of this program come with the system's packages, so the check
// asks the system's package manager. It finds the package that installed the running program
// (dpkg's database), then asks PackageKit over D-Bus (org.freedesktop.PackageKit on the system
// bus) for the updates it knows of, and answers whether one of them is a newer package of
// ours. Where the program came from no package, or no PackageKit service answers, the result
// says so; no server of ours is asked.
//
// The bus is the system bus unless the environment variable SCENIRA_PACKAGE_MANAGER_BUS names
// another bus's address (tests run a stand-in service on a private bus).
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

namespace tq {

struct TQUpdateCheckResult {
    enum class Kind {
        NewerVersionAvailable, // availableVersion holds the newer package's version
        UpToDate,
        NotInstalledFromPackage,
        NoPackageManager,
        Failed,                // detail says why
    };
    Kind kind = Kind::Failed;
    QString packageName;
    QString availableVersion;
    QString detail;
};

// The Debian package named in dpkg-query's answer to "--search" ("scenira: /usr/bin/Scenira",
// "scenira:amd64: …"), or empty for an answer that names none.
QString tqPackageFromOwnerLine(const QString &line);

class TQUpdateCheck : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const TQUpdateCheckResult &)>;
    // How long the package manager may take to list its updates.
    static constexpr int kAnswerTimeoutMilliseconds = 120 * 1000;

    // How long dpkg may take to say which package holds the program.
    static constexpr int kOwnerLookupTimeoutMilliseconds = 20 * 1000;

    // Asks about the package that installed `programPath` (the running program's file).
    // `done` is called once, on the main thread, after start() has returned.
    TQUpdateCheck(const QString &programPath, Done done, QObject *parent = nullptr);
    ~TQUpdateCheck() override;
    void start();

    // The bus PackageKit is looked for on (see the top of this file).
    static QDBusConnection packageManagerBus();

private:
    void finish(TQUpdateCheckResult result);
    void ownerFound(const QString &packageName);
    bool listenToTransaction(bool on);
    void transactionCreated(const QString &transactionPath);
    Q_SLOT void packageListed(uint info, const QString &packageId, const QString &summary);
    Q_SLOT void errorReported(uint code, const QString &details);
    Q_SLOT void transactionFinished(uint exit, uint runtime);

    QString myProgramPath;
    QString myPackageName;
    Done myDone;
    QString myTransactionPath;
    QString myNewerVersion;
    QString myError;
    bool myIsFinished = false;
};

} // namespace tq
