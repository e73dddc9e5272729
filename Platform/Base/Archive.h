#pragma once
// Our archive formats, both CBOR documents:
//
//   { "format": "org.scenira.archive", "version": 1, "kind": "keyed" | "classic",
//     "top": <fields>, "objects": [ { "class": <text>, "version": <int>, "fields": <fields> } ] }
//
// A keyed archive's fields are a map from key to value, a classic archive's an array read
// back in the order written. Values are a closed set: null, booleans, integers, doubles, text,
// bytes, dates, URLs, arrays, maps with text keys, and tagged values for points (tag 27001,
// [x, y]), sizes (27002), rects (27003, [x, y, w, h]), affine transforms (27004, [m11, m12,
// m21, m22, tX, tY]), colours (27005, [r, g, b, a]), vectors (27006, [components]) and object
// references (27000, uid = index into "objects"). Readers check every size, type, uid and
// class name and fail with an error; they never trust the archive.
#include "Platform/Base/Coding.h"
#include "Platform/Base/Error.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QHash>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tq {

inline const QString kInvalidArchiveOperationException = QStringLiteral("NSInvalidArchiveOperationException");
inline const QString kInvalidUnarchiveOperationException = QStringLiteral("NSInvalidUnarchiveOperationException");
inline const QString kCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
constexpr int kCoderReadCorruptError = 4864;

// Bounds that no honest archive comes near.
constexpr qsizetype kMaxArchiveBytes = qsizetype(256) * 1024 * 1024;
constexpr int kMaxArchiveDepth = 512;

enum class ArchiveKind { Keyed, Classic };

// Writes an archive. encodeWithCoder() implementations call the encode functions; keyed
// archives take the key, classic archives ignore it and keep the order.
class ArchiveEncoder {
public:
    explicit ArchiveEncoder(ArchiveKind kind);
    ArchiveKind kind() const { return myKind; }

    // Throws an invalid-archive exception for a value outside the closed set.
    void encodeValue(const QVariant &value, const QString &key = {});
    // A null object writes null; an object met before writes a reference to it.
    void encodeObject(const Coding *object, const QString &key = {});
    void encodeObject(const CodingRef &object, const QString &key = {}) { encodeObject(object.get(), key); }

    QByteArray encodedData() const;

    // One-call forms: a keyed archive with the object under "root", a classic one holding it.
    static QByteArray archivedDataWithRootObject(const Coding &root, ArchiveKind kind = ArchiveKind::Keyed);

private:
    struct Record {
        QString className;
        int version = 0;
        QCborMap fields;
        QCborArray values;
    };
    QCborValue encode(const QVariant &value, int depth);
    qint64 uidFor(const Coding *object);
    void put(QCborValue value, const QString &key);

    ArchiveKind myKind;
    Record myTop;
    std::vector<Record> myRecords;
    std::vector<qsizetype> myStack; // records being written; empty: the top
    std::unordered_map<const Coding *, qint64> myUids;
};

// Reads an archive. A failed check inside initWithCoder() throws an invalid-unarchive
// exception; the one-call forms turn it into an error.
class ArchiveDecoder {
public:
    using Factory = std::function<CodingRef()>;

    // Checks the whole structure; isValid() and error() tell the outcome.
    explicit ArchiveDecoder(const QByteArray &data);
    bool isValid() const { return myError.isNull(); }
    Error error() const { return myError; }
    ArchiveKind kind() const { return myKind; }

    // Classes known to every decoder, by archive name.
    static void registerClass(const QString &className, Factory factory);
    // A class for this decoder only (takes precedence: a paste makes objects in its context).
    void setClassFactory(const QString &className, Factory factory);
    // Plain-value readers refuse object references altogether.
    void setAllowsObjects(bool allows) { myAllowsObjects = allows; }

    bool containsValueForKey(const QString &key) const;
    QVariant decodeValue(const QString &key = {});
    CodingRef decodeObject(const QString &key = {});
    // The version recorded for the object being read.
    int classVersion() const;

    bool decodeBool(const QString &key = {}) { return decodeValue(key).toBool(); }
    qint64 decodeInteger(const QString &key = {}) { return decodeValue(key).toLongLong(); }
    double decodeDouble(const QString &key = {}) { return decodeValue(key).toDouble(); }
    QString decodeString(const QString &key = {});

    // The object under "root" (keyed) or the first object (classic); null and `error` set on failure.
    static CodingRef unarchiveRootObject(const QByteArray &data, Error *error = nullptr);

    [[noreturn]] static void fail(const QString &reason);

private:
    QCborValue take(const QString &key);
    QVariant decode(const QCborValue &value, int depth);
    CodingRef objectForUid(qint64 uid);
    Factory factoryFor(const QString &className) const;

    ArchiveKind myKind = ArchiveKind::Keyed;
    Error myError;
    QCborMap myTopFields;
    QCborArray myTopValues;
    QCborArray myObjects;
    std::vector<CodingRef> myDecoded;
    struct Frame {
        qsizetype record = -1; // -1: the top
        qsizetype cursor = 0;  // classic archives: the next value to read
    };
    std::vector<Frame> myStack;
    qsizetype myTopCursor = 0;
    bool myAllowsObjects = true;
    QHash<QString, Factory> myFactories;
};

// Dictionaries and lists of plain values (no objects) to and from CBOR, with the same closed set.
QByteArray archivedDataWithValue(const QVariant &value);
std::optional<QVariant> valueFromArchivedData(const QByteArray &data, Error *error = nullptr);

} // namespace tq
