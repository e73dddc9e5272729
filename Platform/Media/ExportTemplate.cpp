/*
 * Turns export templates into property lists and back, and reads and writes them as files. A read
 * passes from the file through the parsed list to fromPropertyList, which checks one entry after
 * another and stops at the first bad one, so the caller gets a complete template or none. Faults
 * in the content are reported as parameter errors, while failures of the file itself become I/O
 * errors that carry the underlying error.
 */
#include "Platform/Media/ExportTemplate.h"

#include "Platform/Base/PropertyList.h"

namespace tq {

namespace {

// Reports and gives the empty result in one expression, so each check can leave with a single
// return; a null `error` is fine because setMediaError tests it.
std::optional<ExportTemplate> refuse(Error *error, const QString &text)
{
    setMediaError(error, ResultCode::ParameterError, text);
    return std::nullopt;
}

Error fileError(const QString &text, const Error &underlying)
{
    return Error(kOSStatusErrorDomain, ResultCode::IOError,
                 {{kLocalizedDescriptionKey, text}, {kUnderlyingErrorKey, QVariant::fromValue(underlying)}});
}

} // namespace

std::optional<ExportTemplate> ExportTemplate::fromPropertyList(const QVariant &plist, Error *error)
{
    if (plist.typeId() != QMetaType::QVariantMap)
        return refuse(error, QStringLiteral("The export template is not a dictionary."));
    const QVariantMap map = plist.toMap();
    ExportTemplate t;
    const QVariant name = map.value(QStringLiteral("name"));
    if (name.typeId() != QMetaType::QString)
        return refuse(error, QStringLiteral("The export template has no name."));
    t.name = name.toString();

    const QVariant description = map.value(QStringLiteral("componentDescriptionData"));
    // A missing entry yields an invalid QVariant, so absence, a wrong type and bytes that do not
    // parse all end in the one refusal below.
    const auto parsed = description.typeId() == QMetaType::QByteArray
                            ? ComponentDescription::fromBigEndianBytes(description.toByteArray())
                            : std::nullopt;
    if (!parsed)
        return refuse(error, QStringLiteral("The export template “%1” does not name its component in 20 bytes.").arg(t.name));
    t.description = *parsed;

    if (map.contains(QStringLiteral("atomContainerData"))) {
        const QVariant data = map.value(QStringLiteral("atomContainerData"));
        if (data.typeId() != QMetaType::QByteArray)
            return refuse(error, QStringLiteral("The settings of the export template “%1” are not data.").arg(t.name));
        t.atomContainerData = data.toByteArray();
        Error why;
        // The parsed container is thrown away: parsing only proves the bytes readable, and the
        // original bytes are what the template keeps. Empty data skips the test because it is a
        // valid choice.
        if (!t.atomContainerData.isEmpty() && !AtomContainer::fromBytes(t.atomContainerData, &why))
            return refuse(error, QStringLiteral("The settings of the export template “%1” are damaged: %2").arg(t.name, why.localizedDescription()));
    }
    if (map.contains(QStringLiteral("isDefault"))) {
        const QVariant isDefault = map.value(QStringLiteral("isDefault"));
        if (isDefault.typeId() != QMetaType::Bool)
            return refuse(error, QStringLiteral("The export template “%1” has an isDefault that is not a boolean.").arg(t.name));
        t.isDefault = isDefault.toBool();
    }
    return t;
}

std::optional<ExportTemplate> ExportTemplate::readFile(const QString &path, Error *error)
{
    Error readError;
    const auto plist = propertyListFromFile(path, &readError);
    if (!plist) {
        if (error)
            *error = fileError(QStringLiteral("Could not read %1: %2").arg(path, readError.localizedDescription()), readError);
        return std::nullopt;
    }
    return fromPropertyList(*plist, error);
}

QVariantMap ExportTemplate::toPropertyList() const
{
    QVariantMap map{{QStringLiteral("name"), name},
                    {QStringLiteral("componentDescriptionData"), description.toBigEndianBytes()},
                    {QStringLiteral("atomContainerData"), atomContainerData}};
    // Written only when true; fromPropertyList leaves the field false when the key is absent, so
    // both values survive a round trip.
    if (isDefault)
        map.insert(QStringLiteral("isDefault"), true);
    return map;
}

bool ExportTemplate::writeFile(const QString &path, Error *error) const
{
    Error writeError;
    if (writePropertyListToFile(toPropertyList(), path, &writeError))
        return true;
    if (error)
        *error = fileError(writeError.localizedDescription(), writeError);
    return false;
}

} // namespace tq
