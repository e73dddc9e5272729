// bench_store: a document of 10,000 graphics, 30,000 graphic attributes and 100,000 keyframes,
// opened and saved on the SQLite and XML store types, and one-object saves on SQLite at 1,000
// and at that document's size. Every time is also set against a plain SQLite bulk read and
// write of the same rows made in the same run, so that the ratios hold on any machine.
//   open_ratio_sqlite, open_ratio_xml: open time over the raw read (goal: under 3)
//   small_save_growth: one-object save in the large document over the same in a 1,000-object
//                      one (goal: under 2)
//   open_rss_mb, open_rss_mb_xml: memory that opening the document with the model's classes
//                      takes, measured in a process of its own (store_open_probe: peak resident
//                      size less the size before the open; goal: at most 300)
//   open_rss_store_mb, open_rss_store_mb_xml: the same with plain managed objects, the store's
//                      own share
//   save_self_contained_ratio(_xml): a self-contained save of a movie document holding 200 MB of
//                      media bytes (store_save_probe) over copying the media file with cp
//                      (goal for SQLite: at most 2)
//   save_self_contained_rss_ratio(_xml): that save's peak memory over the media size (goal: at
//                      most 1.5)
//   media_synced_copy_ratio: a plain copy of the media file synced to the disk, as every save
//                      is, over cp (which leaves the bytes in the system's cache): the least a
//                      save's ratio can be on this machine's disk
// Each time is the median of several samples, ours and the plain SQLite side taken in turns.
#include "Platform/Store/ManagedObjectContext.h"
#include "bench/store/ResidentSize.h"
#include "bench/support/Quick.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace tq;

namespace {

std::shared_ptr<const ManagedObjectModel> documentModel()
{
    Error error;
    auto model = ManagedObjectModel::fromFile(QStringLiteral(SCENIRA_SOURCE_DIR "/Resources/TQMovieDocument.momd"), &error);
    if (!model) {
        std::fprintf(stderr, "bench_store: %s\n", qPrintable(error.localizedDescription()));
        std::exit(1);
    }
    return model;
}

void check(bool ok, const char *what, const Error &error = {})
{
    if (!ok) {
        std::fprintf(stderr, "bench_store: %s failed: %s\n", what, qPrintable(error.localizedDescription()));
        std::exit(1);
    }
}

double seconds(QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e9; }

void print(const char *name, double value, int decimals = 4)
{
    std::printf("%s: %.*f\n", name, decimals, value);
    std::fflush(stdout);
}

struct Document {
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
    std::vector<ManagedObject *> keyframes;
};

// The document in a new store at `path`, in the shape of an edited movie: graphics on tracks,
// three attributes each, keyframes spread over the attributes.
Document makeDocument(std::shared_ptr<const ManagedObjectModel> model, const QString &type, const QString &path,
                      int graphics, int attributes, int keyframes)
{
    Document d;
    QFile::remove(path);
    d.coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    Error error;
    check(d.coordinator->addPersistentStore(type, path, &error), "creating the store", error);
    d.context = std::make_unique<ManagedObjectContext>(d.coordinator);
    ManagedObjectContext &c = *d.context;
    ManagedObject *scene = c.insertNewObject(QStringLiteral("Scene"));
    scene->setValueForKey(1920.0, QStringLiteral("width"));
    scene->setValueForKey(1080.0, QStringLiteral("height"));
    c.insertNewObject(QStringLiteral("AudioMixer"))->setValueForKey(toVariant(scene), QStringLiteral("scene"));
    const int trackCount = std::max(1, graphics / 100);
    std::vector<ManagedObject *> tracks;
    for (int i = 0; i < trackCount; ++i) {
        ManagedObject *t = c.insertNewObject(QStringLiteral("GraphicsTrack"));
        t->setValueForKey(QStringLiteral("Track %1").arg(i + 1), QStringLiteral("name"));
        t->setValueForKey(double(i), QStringLiteral("layer"));
        t->setValueForKey(toVariant(scene), QStringLiteral("scene"));
        tracks.push_back(t);
    }
    std::vector<ManagedObject *> graphicList;
    const QString kinds[] = {QStringLiteral("Image"), QStringLiteral("Text"), QStringLiteral("MovieClip"), QStringLiteral("OvalGraphic")};
    for (int i = 0; i < graphics - trackCount; ++i) {
        ManagedObject *g = c.insertNewObject(kinds[i % 4]);
        g->setValueForKey(QStringLiteral("Graphic %1").arg(i + 1), QStringLiteral("name"));
        g->setValueForKey(double(i % 600) * 0.5, QStringLiteral("startTime"));
        g->setValueForKey(5.0, QStringLiteral("duration"));
        g->setValueForKey(toVariant(tracks[size_t(i % trackCount)]), QStringLiteral("track"));
        graphicList.push_back(g);
    }
    for (ManagedObject *t : tracks)
        graphicList.push_back(t);
    const QString keys[] = {QStringLiteral("offset"), QStringLiteral("scale"), QStringLiteral("angle")};
    std::vector<ManagedObject *> attributeList;
    for (int i = 0; i < attributes; ++i) {
        ManagedObject *a = c.insertNewObject(QStringLiteral("GraphicAttribute"));
        a->setValueForKey(keys[i % 3], QStringLiteral("key"));
        a->setValueForKey(qint64(i % 3 == 2 ? 0 : 2), QStringLiteral("type"));
        a->setValueForKey(0.0, QStringLiteral("minValue"));
        a->setValueForKey(6.2831855, QStringLiteral("maxValue"));
        a->setValueForKey(toVariant(graphicList[size_t(i % int(graphicList.size()))]), QStringLiteral("graphic"));
        attributeList.push_back(a);
    }
    for (int i = 0; i < keyframes; ++i) {
        ManagedObject *k = c.insertNewObject(QStringLiteral("TimedValue"));
        k->setValueForKey(double(i % 7) * 0.25, QStringLiteral("attributeTime"));
        k->setValueForKey(true, QStringLiteral("interpolates"));
        const int attribute = i % attributes;
        if (i % 2 && attribute % 3 == 2)   // "angle" is a number
            k->setValueForKey(QString::number(double(i % 628) / 100.0), QStringLiteral("stringValue"));
        else if (i % 2)
            k->setValueForKey(QStringLiteral("{%1, %2}").arg(i % 640).arg(i % 480), QStringLiteral("stringValue"));
        else
            k->setValueForKey(QByteArray(24, char('a' + i % 26)), QStringLiteral("dataValue"));
        k->setValueForKey(toVariant(attributeList[size_t(attribute)]), QStringLiteral("graphicAttribute"));
        d.keyframes.push_back(k);
    }
    return d;
}

// Plain SQLite on the same rows as the store's own tables: every column of every row read
// into memory, and the same rows written into a new file in one transaction.
struct Row {
    std::vector<sqlite3_int64> integers;
    std::vector<double> reals;
    std::vector<std::string> texts;
};

using Tables = std::vector<std::pair<std::string, std::vector<Row>>>;

// Reads into an empty `tables`, so that freeing an earlier read never falls inside the timer.
double rawRead(const QString &path, Tables *tables)
{
    check(tables->empty(), "raw read into an empty table list");
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    check(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "raw open");
    std::vector<std::string> names;
    {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    for (const std::string &name : names) {
        sqlite3_stmt *s = nullptr;
        const std::string sql = "SELECT * FROM \"" + name + "\"";
        check(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK, "raw select");
        std::vector<Row> rows;
        const int columns = sqlite3_column_count(s);
        while (sqlite3_step(s) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < columns; ++i) {
                switch (sqlite3_column_type(s, i)) {
                case SQLITE_INTEGER: row.integers.push_back(sqlite3_column_int64(s, i)); break;
                case SQLITE_FLOAT: row.reals.push_back(sqlite3_column_double(s, i)); break;
                case SQLITE_TEXT: case SQLITE_BLOB:
                    row.texts.emplace_back(static_cast<const char *>(sqlite3_column_blob(s, i)), size_t(sqlite3_column_bytes(s, i)));
                    break;
                default: row.integers.push_back(0); break;
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(s);
        tables->emplace_back(name, std::move(rows));
    }
    sqlite3_close(db);
    return seconds(timer);
}

double rawWrite(const QString &path, const Tables &tables)
{
    QFile::remove(path);
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    check(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK,
          "raw create");
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto &[name, rows] : tables) {
        if (rows.empty())
            continue;
        const Row &first = rows.front();
        const size_t columns = first.integers.size() + first.reals.size() + first.texts.size();
        std::string create = "CREATE TABLE \"" + name + "\" (c0 INTEGER PRIMARY KEY", insert = "INSERT INTO \"" + name + "\" VALUES (?";
        for (size_t i = 1; i < columns; ++i) {
            create += ", c" + std::to_string(i);
            insert += ", ?";
        }
        sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt *s = nullptr;
        check(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &s, nullptr) == SQLITE_OK, "raw insert");
        sqlite3_int64 key = 0;
        for (const Row &row : rows) {
            int index = 1;
            sqlite3_bind_int64(s, index++, ++key);
            for (size_t i = 1; i < row.integers.size(); ++i)
                sqlite3_bind_int64(s, index++, row.integers[i]);
            for (double r : row.reals)
                sqlite3_bind_double(s, index++, r);
            for (const std::string &t : row.texts)
                sqlite3_bind_blob(s, index++, t.data(), int(t.size()), SQLITE_STATIC);
            sqlite3_step(s);
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
        sqlite3_finalize(s);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return seconds(timer);
}

// Opens the store and makes every object, as a document does when it opens.
double openStore(std::shared_ptr<const ManagedObjectModel> model, const QString &type, const QString &path, size_t expected)
{
    QElapsedTimer timer;
    timer.start();
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    Error error;
    check(coordinator->addPersistentStore(type, path, &error), "opening the store", error);
    ManagedObjectContext context(coordinator);
    const size_t graphics = context.executeFetchRequest(FetchRequest(QStringLiteral("Graphic")), &error).size();
    const double elapsed = seconds(timer);
    check(error.isNull() && graphics == expected, "fetching the graphics", error);
    return elapsed;
}

// The median of `rounds` saves of one changed keyframe.
double oneObjectSave(Document &d, int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        ManagedObject *k = d.keyframes[size_t(i * 7919) % d.keyframes.size()];
        k->setValueForKey(double(i) + 0.125, QStringLiteral("attributeTime"));
        QElapsedTimer timer;
        timer.start();
        Error error;
        check(d.context->save(&error), "one-object save", error);
        times.push_back(seconds(timer));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}


// bench_store --open-rss TYPE PATH GRAPHICS: opens the store in this process of its own and
// prints the megabytes that opening took (the peak resident size less the size before).
int openResidentSize(const QString &type, const QString &path, size_t graphics)
{
    const auto model = documentModel();
    const double before = statusKB("VmRSS");
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    Error error;
    check(coordinator->addPersistentStore(type, path, &error), "opening the store", error);
    ManagedObjectContext context(coordinator);
    check(context.executeFetchRequest(FetchRequest(QStringLiteral("Graphic")), &error).size() == graphics, "fetching the graphics", error);
    std::printf("%.1f\n", (statusKB("VmHWM") - before) / 1024.0);
    return 0;
}

// In a child process: this program with --open-rss, or the probe beside it with the model's classes.
double openResidentSizeInChild(bool withModelClasses, const QString &type, const QString &path, size_t graphics)
{
    QProcess child;
    if (withModelClasses)
        child.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("store_open_probe")),
                    {type, path, QString::number(graphics)});
    else
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open-rss"), type, path, QString::number(graphics)});
    check(child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, "measuring the open's memory");
    bool ok = false;
    const double megabytes = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble(&ok);
    check(ok, "reading the open's memory");
    return megabytes;
}

// A file of `bytes` bytes that no file system stores sparsely or compresses.
void writeMediaFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "making the media file");
    std::vector<quint64> chunk(size_t(1) << 17);   // 1 MiB
    quint64 state = 0x9e3779b97f4a7c15ull;
    for (qint64 written = 0; written < bytes;) {
        for (quint64 &word : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const qint64 n = std::min<qint64>(bytes - written, qint64(chunk.size() * sizeof(quint64)));
        check(file.write(reinterpret_cast<const char *>(chunk.data()), n) == n, "writing the media file");
        written += n;
    }
}

// Copies `from` to a new file `to` in large pieces and syncs it, as a save's writers do: each
// piece is handed to the disk as it is written, so that the sync waits for the last alone.
void copySynced(const QString &from, const QString &to)
{
    QFile in(from), out(to);
    check(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered), "opening the synced copy");
    QByteArray piece(4 << 20, Qt::Uninitialized);
    qint64 written = 0;
    for (qint64 n; (n = in.read(piece.data(), piece.size())) > 0; written += n) {
        check(out.write(piece.constData(), n) == n, "writing the synced copy");
        (void)::sync_file_range(out.handle(), written, n, SYNC_FILE_RANGE_WRITE);
    }
    check(::fsync(out.handle()) == 0, "syncing the synced copy");
}

// The seconds of one self-contained save and its peak megabytes, from the probe beside us.
std::pair<double, double> selfContainedSaveInChild(const QString &type, const QString &media, const QString &document)
{
    QFile::remove(document);
    QProcess child;
    child.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("store_save_probe")), {type, media, document});
    check(child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, "the self-contained save");
    const QStringList figures = QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    check(figures.size() == 2, "reading the self-contained save's figures");
    return {figures[0].toDouble(), figures[1].toDouble()};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int kGraphics = benchSize(10000, 500), kAttributes = benchSize(30000, 1500), kKeyframes = benchSize(100000, 5000);
    if (argc == 5 && std::string(argv[1]) == "--open-rss")
        return openResidentSize(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), size_t(std::atoll(argv[4])));
    // bench_store [folder]: the stores are kept in the folder (for profiling), else removed.
    QTemporaryDir temporary;
    check(temporary.isValid(), "making a temporary folder");
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path());
    const auto model = documentModel();
    const QString sqlitePath = dir.filePath("big.scenira"), xmlPath = dir.filePath("big.sceniraxml"), rawPath = dir.filePath("raw.sqlite");
    // Every figure is the median of this many samples; ours and plain SQLite take turns going first.
    const int kSamples = benchSize(5, 1);

    // A first round that is not counted: it times the build, makes the file the raw side reads
    // and warms both sides.
    QElapsedTimer timer;
    timer.start();
    Error error;
    {
        Document big = makeDocument(model, kSQLiteStoreType, sqlitePath, kGraphics, kAttributes, kKeyframes);
        print("build_s", seconds(timer));
        print("objects", double(big.context->insertedObjects().size()), 0);
        check(big.context->save(&error), "saving the document as SQLite", error);
    }
    Tables rows;
    rawRead(sqlitePath, &rows);
    size_t rawRows = 0;
    for (const auto &table : rows)
        rawRows += table.second.size();

    // Saves of the whole new document, against writing its rows.
    std::vector<double> saveSQLite, saveXML, rawWriteTimes;
    auto saveOurs = [&](const QString &type, const QString &path, std::vector<double> *times) {
        Document d = makeDocument(model, type, path, kGraphics, kAttributes, kKeyframes);
        QElapsedTimer t;
        t.start();
        check(d.context->save(&error), "saving the document", error);
        times->push_back(seconds(t));
    };
    for (int i = 0; i < kSamples; ++i) {
        if (i % 2)
            rawWriteTimes.push_back(rawWrite(rawPath, rows));
        saveOurs(kSQLiteStoreType, sqlitePath, &saveSQLite);
        saveOurs(kXMLStoreType, xmlPath, &saveXML);
        if (i % 2 == 0)
            rawWriteTimes.push_back(rawWrite(rawPath, rows));
    }
    rows.clear();

    // Opens, against reading the rows; each side frees what it read outside its timer.
    std::vector<double> openSQLite, openXML, rawReadTimes;
    auto readRaw = [&] {
        Tables read;
        rawReadTimes.push_back(rawRead(sqlitePath, &read));
    };
    for (int i = 0; i < kSamples; ++i) {
        if (i % 2)
            readRaw();
        openSQLite.push_back(openStore(model, kSQLiteStoreType, sqlitePath, size_t(kGraphics)));
        openXML.push_back(openStore(model, kXMLStoreType, xmlPath, size_t(kGraphics)));
        if (i % 2 == 0)
            readRaw();
    }
    const double rawReadTime = median(rawReadTimes), rawWriteTime = median(rawWriteTimes);
    print("raw_rows", double(rawRows), 0);
    print("raw_read_s", rawReadTime);
    print("raw_write_s", rawWriteTime);
    print("open_sqlite_s", median(openSQLite));
    print("open_xml_s", median(openXML));
    print("save_sqlite_s", median(saveSQLite));
    print("save_xml_s", median(saveXML));
    print("open_ratio_sqlite", median(openSQLite) / rawReadTime, 2);
    print("open_ratio_xml", median(openXML) / rawReadTime, 2);
    print("save_ratio_sqlite", median(saveSQLite) / rawWriteTime, 2);
    print("save_ratio_xml", median(saveXML) / rawWriteTime, 2);
    print("open_rss_mb", openResidentSizeInChild(true, kSQLiteStoreType, sqlitePath, size_t(kGraphics)), 1);
    print("open_rss_mb_xml", openResidentSizeInChild(true, kXMLStoreType, xmlPath, size_t(kGraphics)), 1);
    print("open_rss_store_mb", openResidentSizeInChild(false, kSQLiteStoreType, sqlitePath, size_t(kGraphics)), 1);
    print("open_rss_store_mb_xml", openResidentSizeInChild(false, kXMLStoreType, xmlPath, size_t(kGraphics)), 1);

    // One-object saves: a 1,000-object document against the large one, on SQLite.
    Document small = makeDocument(model, kSQLiteStoreType, dir.filePath("small.scenira"), 100, 300, 600);
    check(small.context->save(&error), "saving the small document", error);
    Document reopened;
    reopened.coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    check(reopened.coordinator->addPersistentStore(kSQLiteStoreType, sqlitePath, &error), "reopening", error);
    reopened.context = std::make_unique<ManagedObjectContext>(reopened.coordinator);
    reopened.keyframes = reopened.context->executeFetchRequest(FetchRequest(QStringLiteral("TimedValue")), &error);
    check(reopened.keyframes.size() == size_t(kKeyframes), "fetching the keyframes", error);
    const int kOneObjectSaves = benchSize(41, 3);
    const double smallSave = oneObjectSave(small, kOneObjectSaves);
    const double bigSave = oneObjectSave(reopened, kOneObjectSaves);
    print("small_save_1k_s", smallSave, 6);
    print("small_save_large_s", bigSave, 6);
    print("small_save_growth", bigSave / smallSave, 2);

    // Self-contained saves of large media, against cp of the same file; in turns.
    const qint64 kMediaBytes = qint64(benchSize(200, 8)) * 1024 * 1024;
    const QString mediaPath = dir.filePath("media.bin"), copyPath = dir.filePath("media-copy.bin");
    writeMediaFile(mediaPath, kMediaBytes);
    std::vector<double> copyTimes, syncedCopyTimes;
    auto copyWithCp = [&] {
        QFile::remove(copyPath);
        QElapsedTimer t;
        t.start();
        check(QProcess::execute(QStringLiteral("cp"), {mediaPath, copyPath}) == 0, "copying the media with cp");
        copyTimes.push_back(seconds(t));
        QFile::remove(copyPath);
        t.restart();
        copySynced(mediaPath, copyPath);
        syncedCopyTimes.push_back(seconds(t));
    };
    const double mediaMB = double(kMediaBytes) / (1024.0 * 1024.0);
    for (const QString &type : {kSQLiteStoreType, kXMLStoreType}) {
        const QString document = dir.filePath(type == kSQLiteStoreType ? "media.scenira" : "media.sceniraxml");
        std::vector<double> saveTimes;
        double peak = 0;
        const int kMediaSamples = benchSize(3, 1);
        for (int i = 0; i < kMediaSamples; ++i) {
            if (i % 2)
                copyWithCp();
            const auto [saveSeconds, peakMB] = selfContainedSaveInChild(type, mediaPath, document);
            saveTimes.push_back(saveSeconds);
            peak = std::max(peak, peakMB);
            if (i % 2 == 0)
                copyWithCp();
        }
        QFile::remove(document);
        const bool sqlite = type == kSQLiteStoreType;
        print(sqlite ? "save_self_contained_s" : "save_self_contained_s_xml", median(saveTimes));
        print(sqlite ? "save_self_contained_ratio" : "save_self_contained_ratio_xml", median(saveTimes) / median(copyTimes), 2);
        print(sqlite ? "save_self_contained_rss_ratio" : "save_self_contained_rss_ratio_xml", peak / mediaMB, 2);
    }
    print("media_cp_s", median(copyTimes));
    print("media_synced_copy_s", median(syncedCopyTimes));
    print("media_synced_copy_ratio", median(syncedCopyTimes) / median(copyTimes), 2);
    QFile::remove(mediaPath);
    QFile::remove(copyPath);
    return 0;
}
