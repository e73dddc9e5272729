#pragma once
// Export templates: saved settings of one export component, as property-list dictionaries
// ("name", "componentDescriptionData" as 20 big-endian bytes, "atomContainerData" as the
// settings container byte for byte, optional "isDefault") in files with the extension
// "feldmoorExportTemplate". Reading checks every entry and the settings container itself: a
// template of the wrong kind is an error, never settings nobody chose.
#include "Platform/Media/ExportComponent.h"

#include <QVariant>

namespace tq {

inline const QString kExportTemplateExtension = QStringLiteral("feldmoorExportTemplate");

struct ExportTemplate {
    QString name;
    ComponentDescription description;
    QByteArray atomContainerData;   // may be empty: the component's own settings
    bool isDefault = false;

    static std::optional<ExportTemplate> fromPropertyList(const QVariant &plist, Error *error = nullptr);
    static std::optional<ExportTemplate> readFile(const QString &path, Error *error = nullptr);
    QVariantMap toPropertyList() const;
    [[nodiscard]] bool writeFile(const QString &path, Error *error = nullptr) const;

    // Whether the template was made for the component: subtype and manufacturer agree.
    bool isFor(const ComponentDescription &component) const
    {
        return description.subtype == component.subtype && description.manufacturer == component.manufacturer;
    }
};

} // namespace tq
