#pragma once
// The library's pages of the engine's filters: "filter" (effects by category), "transition",
// and a source of generator filters on the library's image page. Every object is a filter
// name; a drag carries the names as TQFilterNamesPboardType, which the canvas, the timeline and
// the effect graph accept.
#include "Platform/Kit/LibraryBrowser.h"

namespace tq {

inline const QString kTQFilterMediaType = QStringLiteral("filter");
inline const QString kTQTransitionMediaType = QStringLiteral("transition");

// Our own categories, beside the engine's.
inline const QString kTQCategoryFeldmoor = QStringLiteral("Feldmoor");
inline const QString kTQCategoryTransparency = QStringLiteral("Transparency");

// Writes filter names as TQFilterNamesPboardType; the number written.
int TQWriteFilterNamesToPasteboard(const QStringList &names, Pasteboard &pasteboard);

class TQFiltersParser : public LibraryParser {
public:
    TQFiltersParser() : TQFiltersParser(kTQFilterMediaType) {}
    virtual QStringList supportedCategories() const;
    // The category's filters the library offers, in the engine's order.
    QStringList filterNamesInCategory(const QString &category) const;

    LibraryNodePtr nodeWithOldNode(const LibraryNodePtr &oldNode, Error *error) override;
    QImage thumbnailForObject(const LibraryObject &object) override;
    void loadMetadataForObject(LibraryObject &) override {}

protected:
    explicit TQFiltersParser(const QString &mediaType) : LibraryParser(mediaType) {}
};

// Generators and gradients, as a source on the image page; a drag of them carries filter names.
class TQPictureGeneratorsParser : public TQFiltersParser {
public:
    TQPictureGeneratorsParser() : TQFiltersParser(kLibraryImageMediaType) {}
    QStringList supportedCategories() const override;
    LibraryNodePtr nodeWithOldNode(const LibraryNodePtr &oldNode, Error *error) override;
    int writeObjectsToPasteboard(const QList<LibraryObjectPtr> &objects, Pasteboard &pasteboard) override;
};

class TQTransitionsParser : public TQFiltersParser {
public:
    TQTransitionsParser() : TQFiltersParser(kTQTransitionMediaType) {}
    QStringList supportedCategories() const override;
};

class TQFilterViewController : public LibraryPage {
    Q_OBJECT
public:
    explicit TQFilterViewController(QWidget *parent = nullptr);
    static QString nibName() { return QStringLiteral("filterView"); }

    QString mediaType() const override { return kTQFilterMediaType; }
    QImage icon() const override;
    QString displayName() const override;
    QString objectCountFormatSingular() const override;
    QString objectCountFormatPlural() const override;
    QString pageClassName() const override { return QStringLiteral("TQFilterViewController"); }
    bool writesLocalFilesToPasteboard() const override { return false; }
    int writeItemsAtIndexesToPasteboard(const QList<int> &indexes, Pasteboard &pasteboard) override;

protected:
    // The page settings registered once per page class.
    void registerPageDefaults();
};

class TQTransitionsViewController : public TQFilterViewController {
    Q_OBJECT
public:
    explicit TQTransitionsViewController(QWidget *parent = nullptr);
    QString mediaType() const override { return kTQTransitionMediaType; }
    QImage icon() const override;
    QString displayName() const override;
    QString objectCountFormatSingular() const override;
    QString objectCountFormatPlural() const override;
    QString pageClassName() const override { return QStringLiteral("TQTransitionsViewController"); }
};

// Registers the kit's own pages, the filter and transition pages and the three sources; the
// application calls it before it shows the library panel. Safe to call again.
void TQRegisterLibraryPages();

} // namespace tq
