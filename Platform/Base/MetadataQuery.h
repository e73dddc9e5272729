#pragma once
// A search of the user's folders for files by name, standing in for the desktop's metadata
// search. A query holds conditions (a file name, exactly and case-sensitively, and optionally
// types the file must conform to by its name and by its content, asked of name matches only:
// a text file named like a picture is no picture), is started on the main thread,
// and gathers its results from a walk of its search scopes on a worker thread.
//
// The walk never goes through a symbolic link: links are neither entered nor reported, every
// folder is opened relative to its parent with O_NOFOLLOW | O_DIRECTORY (so one swapped for a
// link meanwhile is not followed), each folder is read once by (device, inode) (bind mounts and
// loops end there), hidden entries and folders that cannot be opened are skipped, and names are
// compared before anything else is asked of an entry (no stat per file).
//
// Queries started in one turn of the main run loop with the same scopes share one walk. Results
// reach the main thread in batches, at most one queued delivery per kBatchIntervalSeconds; each
// batch grows "results" (sorted by name, then path) and "resultCount" and posts the progress
// notice; the last one ends gathering. stopQuery() ends the query's share of the walk: nothing is
// delivered to it afterwards, and a walk that no query needs any more ends its worker within
// kStopDeadlineSeconds (stopQuery waits for it). Destroying a query stops it. A walk has a thread
// of its own, not a place on a background queue: one long job whose end a stop waits for.
//
// Observable keys: "isStarted" (stays YES once started), "isGathering", "isStopped",
// "resultCount", "results". Main thread only.
#include "Platform/Base/Object.h"

#include <QByteArray>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <vector>

namespace tq {

// Keys of a result item (a QVariantMap).
inline const QString kMDItemPath = QStringLiteral("kMDItemPath");
inline const QString kMDItemFSName = QStringLiteral("kMDItemFSName");
// The file's URL, made from the path's bytes (so names that are not UTF-8 survive).
inline const QString kMetadataItemURLKey = QStringLiteral("url");

inline const QString kMetadataQueryDidStartGatheringNotification = QStringLiteral("NSMetadataQueryDidStartGatheringNotification");
inline const QString kMetadataQueryGatheringProgressNotification = QStringLiteral("NSMetadataQueryGatheringProgressNotification");
inline const QString kMetadataQueryDidFinishGatheringNotification = QStringLiteral("NSMetadataQueryDidFinishGatheringNotification");
inline const QString kMetadataQueryDidUpdateNotification = QStringLiteral("NSMetadataQueryDidUpdateNotification");

class FileNameWalk;

class MetadataQuery : public Object {
    Q_OBJECT
public:
    static constexpr double kBatchIntervalSeconds = 0.1;
    static constexpr double kStopDeadlineSeconds = 0.1;
    // Folders deeper than this below a scope are not read (each level holds a descriptor).
    static constexpr int kMaxFolderDepth = 128;

    struct Conditions {
        QByteArray fileName;          // the name as the file system holds it
        QStringList typeIdentifiers;  // each must hold (conformsToUTI), asked of name matches only
    };

    explicit MetadataQuery(QObject *parent = nullptr);
    ~MetadataQuery() override;

    // The home folder, then the folders where the desktop mounts the user's removable media.
    static QStringList defaultSearchScopes();
    QStringList searchScopes() const { return myScopes; }
    void setSearchScopes(const QStringList &scopes) { myScopes = scopes; }
    Conditions conditions() const { return myConditions; }
    void setConditions(const Conditions &conditions) { myConditions = conditions; }
    // Not owned; the object the query searches for.
    QObject *delegate() const { return myDelegate; }
    void setDelegate(QObject *delegate) { myDelegate = delegate; }

    // False when already started or without a file name.
    bool startQuery();
    void stopQuery();

    bool isStarted() const { return myIsStarted; }
    bool isGathering() const { return myIsGathering; }
    bool isStopped() const { return myIsStopped; }
    int resultCount() const { return int(myResults.size()); }
    QVariantList results() const { return myResults; }
    QVariantMap resultAtIndex(int index) const;

    // Worker threads of walks now running in the process (tests, benchmarks).
    static int runningWalkCount();

private:
    friend class FileNameWalk;
    struct Found {
        QString path;
        QString name;
        QUrl url;
    };
    void walkDidStart();
    void takeResults(const std::vector<Found> &found, bool finished);
    void setFlag(bool &flag, bool value, const QString &key);

    QStringList myScopes;
    Conditions myConditions;
    QPointer<QObject> myDelegate;
    std::shared_ptr<FileNameWalk> myWalk;
    QVariantList myResults;
    bool myIsStarted = false;
    bool myIsGathering = false;
    bool myIsStopped = false;
};

} // namespace tq
