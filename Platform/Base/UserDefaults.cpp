/*
 * Settings live in memory in three layers: the own domain's values, copies of the suites in the
 * order they were added, and the registered defaults; lookups take the first layer that has the
 * key. The own domain's file is read once at construction, and later changes go to the map and to
 * QSettings together under one mutex. A change is announced only after its lock is released. The
 * typed getters all go through objectForKey() and differ only in how they convert what it finds.
 */
#include "Platform/Base/UserDefaults.h"

#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"

#include <QCborValue>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tq {

namespace {
// Keys become percent-encoded text with '_' for '%' (and '_' itself encoded), so nothing is
// left that QSettings reads as structure or trims.
QString encodeKey(const QString &key) { return QString::fromLatin1(key.toUtf8().toPercentEncoding({}, "_").replace('%', '_')); }

// Reverses encodeKey(): the key "a_b" is stored as "a_5Fb", becomes "a%5Fb" here and decodes to
// "a_b". Since a literal '_' or '%' in a key is itself encoded, every '_' in stored text starts an
// escape.
QString decodeKey(const QString &stored)
{
    QByteArray bytes = stored.toLatin1();
    bytes.replace('_', '%');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// CBOR has one integer type, so an int set now is a LongLong after the next start; the getters
// have to accept both.
QByteArray encodeValue(const QVariant &value) { return QCborValue::fromVariant(value).toCbor(); }

// The name becomes part of a file path, so "a/b" fails the pattern, as does a leading dot, and
// "a..b" fails the second test.
bool isPlainDomainName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return plain.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

bool textIsTrue(const QString &text)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 || t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    // Text that is not a whole number, such as "no", parses as 0 and so reads as false.
    return t.toLongLong() != 0;
}
} // namespace

UserDefaults &UserDefaults::standard()
{
    // Never deleted, so the destructor's sync does not run for this object; call synchronize()
    // when the file must be up to date.
    static UserDefaults *defaults = new UserDefaults(Bundle::main().bundleIdentifier()); // for the process's life
    return *defaults;
}

UserDefaults::UserDefaults(const QString &domain, const QString &configFolder) : myDomain(domain), myFolder(configFolder)
{
    if (myFolder.isEmpty())
        myFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // With a refused name mySettings stays null: setters and getters still work in memory, and
    // synchronize() answers false.
    if (!isPlainDomainName(myDomain)) {
        logWarning(QStringLiteral("user defaults domain '%1' is not a plain name; its values are not stored").arg(myDomain));
        return;
    }
    QDir().mkpath(myFolder);
    mySettings = std::make_unique<QSettings>(pathForDomain(myDomain), QSettings::IniFormat);
    myValues = readDomain(pathForDomain(myDomain));
}

UserDefaults::~UserDefaults()
{
    if (mySettings)
        mySettings->sync();
}

QString UserDefaults::pathForDomain(const QString &domain) const { return myFolder + QLatin1Char('/') + domain + QStringLiteral(".conf"); }
QString UserDefaults::storagePath() const { return pathForDomain(myDomain); }

// Reads a whole domain file into a map with decoded keys, for the own domain and for suites alike.
// A missing file is an empty domain, not an error.
QVariantMap UserDefaults::readDomain(const QString &path)
{
    QVariantMap values;
    if (!QFile::exists(path))
        return values;
    QSettings settings(path, QSettings::IniFormat);
    for (const QString &stored : settings.allKeys()) {
        const QByteArray bytes = settings.value(stored).toByteArray();
        QCborParserError error;
        const QCborValue v = QCborValue::fromCbor(bytes, &error);
        if (error.error != QCborError::NoError) {
            logWarning(QStringLiteral("user defaults in %1: unreadable value for key '%2'").arg(path, decodeKey(stored)));
            // One undecodable entry is skipped so that the rest of the domain still loads.
            continue;
        }
        values.insert(decodeKey(stored), v.toVariant());
    }
    return values;
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    std::lock_guard lock(myMutex);
    // Merges into what is already registered: a key registered again takes the newer value, the
    // others stay. Nothing is stored and no notification is posted.
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
        myRegistered.insert(it.key(), it.value());
}

bool UserDefaults::addSuiteNamed(const QString &domain)
{
    if (!isPlainDomainName(domain) || domain == myDomain)
        return false;
    std::lock_guard lock(myMutex);
    // Adding a suite twice succeeds but neither rereads it nor moves it in the search order.
    if (mySuiteNames.contains(domain))
        return true;
    // mySuiteNames and mySuites are parallel lists: index i in both is the same suite, so they
    // must change together under the lock.
    mySuiteNames << domain;
    mySuites << readDomain(pathForDomain(domain));
    return true;
}

void UserDefaults::removeSuiteNamed(const QString &domain)
{
    std::lock_guard lock(myMutex);
    const int i = int(mySuiteNames.indexOf(domain));
    if (i >= 0) {
        mySuiteNames.removeAt(i);
        mySuites.removeAt(i);
    }
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    std::lock_guard lock(myMutex);
    if (auto it = myValues.constFind(key); it != myValues.constEnd())
        return *it;
    for (const QVariantMap &suite : mySuites)
        if (auto it = suite.constFind(key); it != suite.constEnd())
            return *it;
    // A key found nowhere gives an invalid QVariant, which the typed getters turn into 0, false or
    // an empty value.
    return myRegistered.value(key);
}

void UserDefaults::setObjectForKey(const QVariant &value, const QString &key)
{
    if (!value.isValid() || value.isNull()) {
        // Removing uncovers the layers below: with 5 set here and 3 registered, the key reads 3
        // afterwards.
        removeObjectForKey(key);
        return;
    }
    {
        // This block ends the lock before postChange(), so observers on other threads can read or
        // set defaults while they are being notified.
        std::lock_guard lock(myMutex);
        myValues.insert(key, value);
        if (mySettings)
            mySettings->setValue(encodeKey(key), encodeValue(value));
    }
    postChange();
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    {
        std::lock_guard lock(myMutex);
        // A key absent from the own domain changes nothing, so no notification goes out, even if a
        // suite or a registered default has it.
        if (!myValues.remove(key))
            return;
        if (mySettings)
            mySettings->remove(encodeKey(key));
    }
    postChange();
}

void UserDefaults::postChange() { NotificationCenter::defaultCenter().postNotificationName(kUserDefaultsDidChangeNotification, this); }

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    switch (v.metaType().id()) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
        return v.toLongLong() != 0;
    case QMetaType::Double: case QMetaType::Float:
        return v.toDouble() != 0;
    case QMetaType::QString:
        return textIsTrue(v.toString());
    default:
        return false;
    }
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    // Text goes through double so that fractions and exponents count: "3.7" gives 3 and "1e3"
    // gives 1000. Unparsable text gives 0.
    if (v.metaType().id() == QMetaType::QString)
        return qint64(v.toString().trimmed().toDouble());
    // The cast cuts toward zero, 2.7 to 2, where QVariant's own toLongLong() would round to 3.
    if (v.metaType().id() == QMetaType::Double)
        return qint64(v.toDouble());
    bool ok = false;
    const qint64 i = v.toLongLong(&ok);
    return ok ? i : 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    bool ok = false;
    const double d = v.metaType().id() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
    return ok ? d : 0;
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    // Lists, maps and byte arrays give an empty string rather than a conversion.
    switch (v.metaType().id()) {
    case QMetaType::QString: case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Double: case QMetaType::Bool:
        return v.toString();
    default:
        return {};
    }
}

// The held type must match exactly, here and in the two getters below; text under the key gives an
// empty list, not a list of one.
QVariantList UserDefaults::arrayForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.metaType().id() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QVariantMap UserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.metaType().id() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QByteArray UserDefaults::dataForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

bool UserDefaults::synchronize()
{
    std::lock_guard lock(myMutex);
    // Suites are copies taken when added, so another program's later changes become visible only
    // through this reread.
    for (int i = 0; i < mySuiteNames.size(); ++i)
        mySuites[i] = readDomain(pathForDomain(mySuiteNames.at(i)));
    if (!mySettings)
        return false;
    mySettings->sync();
    return mySettings->status() == QSettings::NoError;
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(myMutex);
    // Built from the weakest layer up, each insert overwriting the last. Suites go in reverse so
    // that the first one added wins: registered 1, first suite 2, second suite 3 becomes 1, then
    // 3, then 2, the answer objectForKey() gives.
    QVariantMap all = myRegistered;
    for (auto s = mySuites.crbegin(); s != mySuites.crend(); ++s)
        for (auto it = s->constBegin(); it != s->constEnd(); ++it)
            all.insert(it.key(), it.value());
    for (auto it = myValues.constBegin(); it != myValues.constEnd(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

} // namespace tq
