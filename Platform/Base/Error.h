#pragma once
// Error objects: a domain, a code and a user info dictionary. The program's own errors live in
// one application domain ("<main bundle identifier>.ErrorDomain"), and their texts come from the
// strings table "Errors" under "<domain>.<code>.Description", ".FailureReason" and
// ".RecoverySuggestion".
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <memory>

namespace tq {

// User info keys of the three texts, and of an underlying error or a file path.
inline const QString kLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
inline const QString kLocalizedFailureReasonErrorKey = QStringLiteral("NSLocalizedFailureReason");
inline const QString kLocalizedRecoverySuggestionErrorKey = QStringLiteral("NSLocalizedRecoverySuggestion");
inline const QString kUnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
inline const QString kFilePathErrorKey = QStringLiteral("NSFilePath");

// The operating system's status-code domain.
inline const QString kOSStatusErrorDomain = QStringLiteral("NSOSStatusErrorDomain");

// Codes of the application domain.
enum ApplicationErrorCode {
    kFileNotFoundErrorCode = 4,     // a file or one of the system's programs cannot be found
    kProgramFailedErrorCode = 256,  // a program or plug-in cannot be loaded, launched or reached
};

class Error {
public:
    // A null error: no domain, code 0 (what "no error" looks like in a QVariant).
    Error() = default;
    Error(const QString &domain, int code, const QVariantMap &userInfo = {});

    bool isNull() const { return !myData; }
    QString domain() const;
    int code() const;
    QVariantMap userInfo() const;

    // The description entry, or the standard text composed from domain and code.
    QString localizedDescription() const;
    // Empty when the user info has none.
    QString localizedFailureReason() const;
    QString localizedRecoverySuggestion() const;

    // Errors are shared like objects: copies are the same error.
    bool isSameObject(const Error &other) const { return myData == other.myData; }
    friend bool operator==(const Error &a, const Error &b);

    // The table texts for domain and code, under the three keys; entries the table lacks are absent.
    static QVariantMap userInfoForErrorDomain(const QString &domain, int code);
    // An error whose user info is the looked-up one with `userInfo` laid over it (given entries win).
    static Error withLookedUpUserInfo(const QString &domain, int code, const QVariantMap &userInfo = {});
    // The same in the application domain.
    static Error applicationError(int code, const QVariantMap &userInfo = {});
    // An error with its description and, when given, the path of the file it concerns.
    static Error withDescription(const QString &domain, int code, const QString &description,
                                 const QString &path = {});

private:
    struct Data {
        QString domain;
        int code = 0;
        QVariantMap userInfo;
    };
    std::shared_ptr<const Data> myData;
};

// "<main bundle identifier>.ErrorDomain".
QString applicationErrorDomain();

} // namespace tq

Q_DECLARE_METATYPE(tq::Error)
