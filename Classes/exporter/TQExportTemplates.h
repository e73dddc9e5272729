#pragma once
// The exporter's export templates: template files that ship in the exporter's resources or that
// the user saved, and the settings last confirmed in each component's settings dialog ("Recent
// Settings"), kept with the last chosen template title in the exporter's own defaults.
//
// Every template is read through ExportTemplate, which checks each entry; a file or a stored
// dictionary that is not one of ours is logged and left out, never applied.
#include "Platform/Media/ExportTemplate.h"

#include <QStringList>
#include <vector>

namespace tq {

class UserDefaults;

inline const QString kRecentSettingsTemplateName = QStringLiteral("Recent Settings");
inline const QString kSavedSettingsTemplateName = QStringLiteral("Saved settings");

// Where template files are looked for, in order, and where the user's are saved.
struct TQExportTemplateFolders {
    QStringList searchFolders;
    QString userFolder;

    // The exporter's own resources, then "<data folder>/org.scenira.Scenira" of the user's data
    // folder and of every system data folder (the XDG order); the user saves into the first of those.
    static TQExportTemplateFolders standard();
};

// The defaults keys, spelled as the stored defaults have them: the component's manufacturer and
// subtype as four-character texts; the title of the component in the components pop-up.
QString lastExportSettingsKey(const ComponentDescription &component);
QString lastTemplateKey(const QString &componentTitle);
// The folder the last export was written to.
inline const QString kLastExportFolderKey = QStringLiteral("LastExportFolder");

// One file name for a template called `name`, without the extension: the name's path components
// joined by "_", never a path separator, "..", a leading dot or a control character, and at most
// kMaxTemplateFileNameBytes bytes of UTF-8. Empty when nothing of the name is left.
constexpr int kMaxTemplateFileNameBytes = 200;
QString safeTemplateFileName(const QString &name);

class TQExportTemplates {
public:
    TQExportTemplates(TQExportTemplateFolders folders, UserDefaults &defaults);

    const TQExportTemplateFolders &folders() const { return myFolders; }
    UserDefaults &defaults() const { return myDefaults; }

    // The templates made for the component: the files of every folder in order (by file name
    // within a folder), then its "Recent Settings" when there are some.
    std::vector<ExportTemplate> validTemplates(const ComponentDescription &component) const;

    // Recent settings: a template named "Recent Settings" (localized) holding `settings`.
    std::optional<ExportTemplate> recentSettings(const ComponentDescription &component) const;
    ExportTemplate setRecentSettings(const ComponentDescription &component, const QByteArray &settings);

    QString lastTemplateTitle(const QString &componentTitle) const;
    void setLastTemplateTitle(const QString &componentTitle, const QString &title);

    // The folder of the last export, so that the next panel opens there (empty before the
    // first, or when the folder is gone).
    QString lastFolder() const;
    void setLastFolder(const QString &folder);

    // Writes `t` into the user's folder (made when missing) under safeTemplateFileName of its
    // name, or of "Saved settings" when none is left; answers the path written.
    std::optional<QString> saveUserTemplate(const ExportTemplate &t, Error *error = nullptr) const;

private:
    void writeDefaults() const;

    TQExportTemplateFolders myFolders;
    UserDefaults &myDefaults;
};

} // namespace tq
