/*
 * Finds, reads and stores export templates: named settings of an export component, kept as files
 * in template folders, plus the settings last used for each component, kept in the user defaults.
 * A lookup walks the search folders, drops files that cannot be read or belong to another
 * component, and puts the recent settings at the end. The defaults also hold the last template
 * title for each component title and the last export folder, and each setter writes them out at
 * once. Saving a template turns its name into a harmless file name and writes it to the user's
 * folder, which is itself among the standard search folders, so later lookups find it.
 */
#include "Classes/exporter/TQExportTemplates.h"

#include "Classes/exporter/TQExporterMain.h"
#include "Platform/Base/Archive.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/PropertyList.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tq {

namespace {

// Templates are small; a file far beyond this in a template folder is not one of ours.
constexpr qint64 kMaxTemplateFileBytes = 4 * 1024 * 1024;
// The file-system error of a folder that cannot be made.
constexpr int kFolderCannotBeMadeError = 513;

QString templateFileFilter() { return QStringLiteral("*.") + kExportTemplateExtension; }

// The template files of one folder, by file name so that the pop-up keeps its order. Only
// regular files: a pipe or a device named like a template would block or flood the reader.
QStringList templateFilesIn(const QString &folder)
{
    QStringList paths;
    // A folder that does not exist gives an empty list here, so callers need not check first.
    const QFileInfoList entries = QDir(folder).entryInfoList({templateFileFilter()}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &entry : entries)
        if (entry.isFile())
            paths << entry.absoluteFilePath();
    return paths;
}

// An unreadable file is logged and yields nothing, so one bad file does not hide the other
// templates. The size is checked before any content is read.
std::optional<ExportTemplate> readTemplateFile(const QString &path)
{
    Error error;
    std::optional<ExportTemplate> t;
    if (QFileInfo(path).size() > kMaxTemplateFileBytes)
        error = Error::withDescription(kCocoaErrorDomain, kPropertyListReadCorruptError,
                                       QStringLiteral("the file is too large for an export template"), path);
    else
        t = ExportTemplate::readFile(path, &error);
    if (!t) {
        logMessage(QStringLiteral("Could not read %1").arg(path));
        logWarning(error.localizedDescription());
    }
    return t;
}

} // namespace

TQExportTemplateFolders TQExportTemplateFolders::standard()
{
    TQExportTemplateFolders folders;
    // The order matters: validTemplates lists templates folder by folder, so those in the
    // application's resources come before those in the data folders.
    folders.searchFolders << Bundle::main().resourcePath();
    const QStringList dataFolders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString &data : dataFolders)
        folders.searchFolders << QDir(data).filePath(kMainApplicationIdentifier);
    folders.userFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(kMainApplicationIdentifier);
    return folders;
}

QString lastExportSettingsKey(const ComponentDescription &component)
{
    // Both codes go in with one arg call, so a percent sign inside the first is not taken for the
    // second's place. The component's type is not part of the key, and stored settings are found
    // only while this text stays the same.
    return QStringLiteral("LastExportSettings-%1-%2")
        .arg(fourCharCodeString(component.manufacturer), fourCharCodeString(component.subtype));
}

QString lastTemplateKey(const QString &componentTitle) { return QStringLiteral("LastTempate-%1").arg(componentTitle); }

// Works in steps: split at slashes and backslashes, join with underscores, then clean and shorten.
// For example "../a/b..c " leaves the parts "a" and "b..c ", joined as "a_b..c ", and ends as
// "a_b.c". The result is empty for a name made only of dots, spaces and separators, so the caller
// needs a fallback.
QString safeTemplateFileName(const QString &name)
{
    // Each path component on its own; "." and ".." name folders, not templates.
    QStringList parts;
    for (const QString &part : name.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts))
        if (part != QLatin1String(".") && part != QLatin1String(".."))
            parts << part;
    QString joined = parts.join(QLatin1Char('_'));
    for (QChar &c : joined)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('_');
    // One pass is not enough: "...." becomes ".." first and "." only on the second round.
    while (joined.contains(QLatin1String("..")))
        joined.replace(QLatin1String(".."), QLatin1String("."));
    // Dots and spaces are stripped in one loop because removing one can expose the other, as in ".
    // .name". A leading dot would make the file hidden on Unix.
    while (!joined.isEmpty() && (joined.front() == QLatin1Char('.') || joined.front().isSpace()))
        joined.remove(0, 1);
    while (!joined.isEmpty() && joined.back().isSpace())
        joined.chop(1);
    // Whole characters only: a cut never leaves half of a UTF-8 sequence or of a surrogate pair.
    while (joined.toUtf8().size() > kMaxTemplateFileNameBytes)
        joined.chop(joined.size() >= 2 && joined.back().isLowSurrogate() ? 2 : 1);
    return joined;
}

TQExportTemplates::TQExportTemplates(TQExportTemplateFolders folders, UserDefaults &defaults)
    : myFolders(std::move(folders)), myDefaults(defaults)
{
}

std::vector<ExportTemplate> TQExportTemplates::validTemplates(const ComponentDescription &component) const
{
    std::vector<ExportTemplate> templates;
    QStringList seen;   // a folder listed twice (the user's data folder among the system's) counts once
    for (const QString &folder : myFolders.searchFolders) {
        // The canonical path resolves symbolic links, so two routes to one folder compare equal;
        // it is empty for a folder that does not exist.
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (canonical.isEmpty() || seen.contains(canonical))
            continue;
        seen << canonical;
        for (const QString &path : templateFilesIn(folder))
            if (std::optional<ExportTemplate> t = readTemplateFile(path); t && t->isFor(component))
                templates.push_back(std::move(*t));
    }
    // The recent settings come last, after the templates from files.
    if (std::optional<ExportTemplate> recent = recentSettings(component))
        templates.push_back(std::move(*recent));
    return templates;
}

std::optional<ExportTemplate> TQExportTemplates::recentSettings(const ComponentDescription &component) const
{
    const QString key = lastExportSettingsKey(component);
    const QVariant stored = myDefaults.objectForKey(key);
    // Nothing stored is the normal state before a first export and is not logged, unlike a stored
    // value that cannot be used.
    if (!stored.isValid())
        return std::nullopt;
    Error error;
    std::optional<ExportTemplate> t = ExportTemplate::fromPropertyList(stored, &error);
    // The error is set before the template is dropped, so the check below logs this case with its
    // own reason.
    if (t && !t->isFor(component))
        error = mediaError(ResultCode::ParameterError, QStringLiteral("the settings were made for another component")), t.reset();
    if (!t)
        logMessage(QStringLiteral("Could not read the default %1 (%2)").arg(key, error.localizedDescription()));
    return t;
}

ExportTemplate TQExportTemplates::setRecentSettings(const ComponentDescription &component, const QByteArray &settings)
{
    ExportTemplate recent;
    recent.name = localized(kRecentSettingsTemplateName);
    recent.description = component;
    recent.atomContainerData = settings;
    // There is one entry per key, so these settings replace the component's earlier ones.
    myDefaults.setObjectForKey(recent.toPropertyList(), lastExportSettingsKey(component));
    writeDefaults();
    return recent;
}

QString TQExportTemplates::lastTemplateTitle(const QString &componentTitle) const
{
    return myDefaults.stringForKey(lastTemplateKey(componentTitle));
}

void TQExportTemplates::setLastTemplateTitle(const QString &componentTitle, const QString &title)
{
    myDefaults.setObjectForKey(title, lastTemplateKey(componentTitle));
    writeDefaults();
}

QString TQExportTemplates::lastFolder() const
{
    const QString folder = myDefaults.stringForKey(kLastExportFolderKey);
    // The folder may have been deleted or unmounted since it was stored, so it is checked on
    // reading; a relative path is refused because it would depend on the working directory. An
    // empty string means there is no usable folder.
    return QDir::isAbsolutePath(folder) && QFileInfo(folder).isDir() ? folder : QString();
}

void TQExportTemplates::setLastFolder(const QString &folder)
{
    myDefaults.setObjectForKey(folder, kLastExportFolderKey);
    writeDefaults();
}

// A failed write is only logged, so callers of the setters are not told of it.
void TQExportTemplates::writeDefaults() const
{
    // Written at once: an export that runs long or is ended by a signal keeps the user's choice.
    if (!myDefaults.synchronize())
        logMessage(QStringLiteral("Could not write the defaults to %1").arg(myDefaults.storagePath()));
}

std::optional<QString> TQExportTemplates::saveUserTemplate(const ExportTemplate &t, Error *error) const
{
    QString fileName = safeTemplateFileName(t.name);
    // The fallback name goes through the same cleaning, since a localized text may also hold
    // characters unfit for a file name.
    if (fileName.isEmpty())
        fileName = safeTemplateFileName(localized(kSavedSettingsTemplateName));
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(myFolders.userFolder)) {
        if (error)
            *error = Error::withDescription(kCocoaErrorDomain, kFolderCannotBeMadeError,
                                            QStringLiteral("The folder for export templates cannot be made."), myFolders.userFolder);
        return std::nullopt;
    }
    // The path depends only on the cleaned name, so "a/b" and "a_b" lead to the same file. The
    // template itself keeps its uncleaned name.
    const QString path = QDir(myFolders.userFolder).filePath(fileName + QLatin1Char('.') + kExportTemplateExtension);
    if (!t.writeFile(path, error))
        return std::nullopt;
    return path;
}

} // namespace tq
