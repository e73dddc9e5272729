#pragma once
// User defaults: values by key, searched in the program's own domain, then in the suites added
// (other programs' domains, read only: the exporter reads the main application's), then in the
// registration domain (defaults registered at start-up, never stored).
// The own domain is stored with QSettings in "<XDG config folder>/<domain>.conf". Keys are
// stored encoded, so that any key text (blanks at the end, "%@" parts, slashes) survives, and
// values as CBOR, so that they come back with their types.
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>

namespace tq {

inline const QString kUserDefaultsDidChangeNotification = QStringLiteral("NSUserDefaultsDidChangeNotification");

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // The main bundle's domain in the user's config folder.
    static UserDefaults &standard();
    // `configFolder` empty: the XDG config folder.
    explicit UserDefaults(const QString &domain, const QString &configFolder = {});
    ~UserDefaults() override;

    QString domain() const { return myDomain; }

    void registerDefaults(const QVariantMap &defaults);
    // Adds another domain to the search, after the own domain and earlier suites. Answers false
    // for a name that is not a plain domain name (no folders).
    bool addSuiteNamed(const QString &domain);
    void removeSuiteNamed(const QString &domain);

    QVariant objectForKey(const QString &key) const;
    // A null value removes the key from the own domain.
    void setObjectForKey(const QVariant &value, const QString &key);
    void removeObjectForKey(const QString &key);

    // Typed getters: numbers, "YES"/"true" and numeric texts are read as the type asked for;
    // a missing key or a value of another kind gives 0, NO or nothing.
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    float floatForKey(const QString &key) const { return float(doubleForKey(key)); }
    QString stringForKey(const QString &key) const;
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;
    QByteArray dataForKey(const QString &key) const;

    void setBoolForKey(bool value, const QString &key) { setObjectForKey(value, key); }
    void setIntegerForKey(qint64 value, const QString &key) { setObjectForKey(value, key); }
    void setDoubleForKey(double value, const QString &key) { setObjectForKey(value, key); }

    // Writes the own domain out and rereads the suites.
    bool synchronize();
    // Every key visible, with the value found first.
    QVariantMap dictionaryRepresentation() const;
    // The path the own domain is stored at.
    QString storagePath() const;

private:
    QString pathForDomain(const QString &domain) const;
    static QVariantMap readDomain(const QString &path);
    void postChange();

    QString myDomain;
    QString myFolder;
    mutable std::recursive_mutex myMutex;
    std::unique_ptr<QSettings> mySettings;
    QVariantMap myValues;
    QStringList mySuiteNames;
    QList<QVariantMap> mySuites;
    QVariantMap myRegistered;
};

} // namespace tq
