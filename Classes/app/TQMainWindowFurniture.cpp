// The document window's furniture: the limits of its six split views, its toolbar with the
// default, allowed and saved sets of items, and its tables, whose rows drag out as the URIs of
// their objects and whose keyframe selection moves the scene's time.
#include "Classes/app/TQMainWindowController.h"

#include "Platform/Base/Archive.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/ArrayTableModel.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Store/ManagedObject.h"

#include <QHeaderView>
#include <QIcon>
#include <QMimeData>
#include <QMimeDatabase>
#include <QResizeEvent>

namespace tq {

namespace {

// Identifiers of the toolbar's own items and the kit's standard ones.
inline const QString kShowLibraryItem = QStringLiteral("showLibrary");
inline const QString kSplitClipItem = QStringLiteral("splitClipAtCurrentTime");
inline const QString kMoveUpItem = QStringLiteral("moveUp");
inline const QString kMoveDownItem = QStringLiteral("moveDown");
inline const QString kExportMovieItem = QStringLiteral("exportMovie");
inline const QString kExportFrameItem = QStringLiteral("exportFrame");
inline const QString kFlexibleSpaceItem = QStringLiteral("NSToolbarFlexibleSpaceItem");
inline const QString kSeparatorItem = QStringLiteral("NSToolbarSeparatorItem");
inline const QString kCustomizeItem = QStringLiteral("NSToolbarCustomizeToolbarItem");
inline const QString kShowColorsItem = QStringLiteral("NSToolbarShowColorsItem");
inline const QString kShowFontsItem = QStringLiteral("NSToolbarShowFontsItem");
inline const QString kPrintItem = QStringLiteral("NSToolbarPrintItem");
inline const QString kZoomToolIdentifier = QStringLiteral("TQZoomCanvasTool");
// Where the user's toolbar configuration is kept.
inline const QString kToolbarConfigurationKey = QStringLiteral("NSToolbar Configuration ") + TQMainWindowController::kToolbarIdentifier;
inline const QString kToolbarItemIdentifiersKey = QStringLiteral("TB Item Identifiers");

struct OwnItem {
    const char *identifier;
    const char *label;
    const char *command;
    const char *image;    // the bundle's image resource, if any
    const char *fileType; // a file name extension whose desktop icon the item shows, if any
};
// The items the controller makes: label (also the palette label), command and image.
constexpr OwnItem kOwnItems[] = {
    {"showLibrary", "Show Library", "showLibraryPanel:", "mediaBrowser", nullptr},
    {"splitClipAtCurrentTime", "Split Clip", "splitCurrentClipAtCurrentTime:", "splitClipAtCurrentTime", nullptr},
    {"moveUp", "Up", "moveSelectedGraphicTracksUp:", "moveUp", nullptr},
    {"moveDown", "Down", "moveSelectedGraphicTracksDown:", "moveDown", nullptr},
    // Where the desktop has no icon for the file type, the bundle's image of the item's name.
    {"exportMovie", "Export Movie", "saveMovie:", "exportMovie", "mov"},
    {"exportFrame", "Export Frame", "saveFrame:", "exportFrame", "jpg"},
    {"NSToolbarCustomizeToolbarItem", "Customize", "runToolbarCustomizationPalette:", nullptr, nullptr},
    {"NSToolbarShowColorsItem", "Colors", "orderFrontColorPanel:", nullptr, nullptr},
    {"NSToolbarShowFontsItem", "Fonts", "orderFrontFontPanel:", nullptr, nullptr},
    {"NSToolbarPrintItem", "Print", "printDocument:", nullptr, nullptr},
};
inline const QString kImageResourceType = QStringLiteral("png");

QIcon iconForOwnItem(const OwnItem &item)
{
    QIcon bundled;
    if (item.image)
        if (const QString path = Bundle::main().pathForResource(QString::fromLatin1(item.image), kImageResourceType); !path.isEmpty())
            bundled = QIcon(path);
    if (!item.fileType)
        return bundled;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + QLatin1String(item.fileType), QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), bundled));
}

// A table of an array controller whose rows drag out as their objects' URIs.
class URIsTableModel : public ArrayTableModel {
public:
    using ArrayTableModel::ArrayTableModel;
    Qt::ItemFlags flags(const QModelIndex &index) const override { return ArrayTableModel::flags(index) | Qt::ItemIsDragEnabled; }
    QStringList mimeTypes() const override { return {mimeTypeForPasteboardType(TQURIsDataPboardType)}; }
    QMimeData *mimeData(const QModelIndexList &indexes) const override
    {
        QList<int> rows;
        for (const QModelIndex &i : indexes)
            if (!rows.contains(i.row()))
                rows << i.row();
        std::sort(rows.begin(), rows.end());
        QVariantList objects;
        for (int row : rows)
            if (Object *o = objectAtRow(row))
                objects << toVariant(o);
        if (objects.isEmpty())
            return nullptr;
        auto *data = new QMimeData;
        data->setData(mimeTypeForPasteboardType(TQURIsDataPboardType), TQMainWindowController::uriDataForObjects(objects));
        return data;
    }
};

} // namespace

// Split views ----------------------------------------------------------------------------------

std::optional<std::pair<double, double>> splitPaneSizesAfterShrinking(double oldExtent, double newExtent, double first, double second,
                                                                      SplitPaneMinimums minimums)
{
    if (!(oldExtent > newExtent))
        return std::nullopt;
    const double loss = oldExtent - newExtent;
    const double a = first - loss * 0.5;
    const double b = second - loss * 0.5;
    if (minimums.first > a)
        return std::pair{minimums.first, second - loss};
    if (minimums.second > b)
        return std::pair{first - loss, minimums.second};
    return std::nullopt;
}

SplitPaneMinimums TQMainWindowController::minimumsForSplitView(const QString &name)
{
    if (name == QLatin1String("clipEffectsGraphAndParametersSplitView") || name == QLatin1String("trackEffectsGraphAndParametersSplitView"))
        return {50, 250};
    if (name == QLatin1String("clipAttributesAndValuesSplitView") || name == QLatin1String("trackAttributesAndValuesSplitView"))
        return {100, 100};
    if (name == QLatin1String("topSplitView"))
        return {400, 200};
    return {200, 200};
}

QList<QSplitter *> TQMainWindowController::splitViews() const
{
    QList<QSplitter *> all{myTopSplitView, myCanvasAndSettingsSplitView, myClipEffectsGraphAndParametersSplitView,
                           myClipAttributesAndValuesSplitView, myTrackEffectsGraphAndParametersSplitView, myTrackAttributesAndValuesSplitView};
    all.removeAll(nullptr);
    return all;
}

void TQMainWindowController::setUpSplitViews()
{
    for (QSplitter *split : splitViews()) {
        const SplitPaneMinimums m = minimumsForSplitView(split->objectName());
        const bool sideBySide = split->orientation() == Qt::Horizontal;
        // A divider drag stops at the minimums: Qt's splitter keeps each pane's minimum size.
        for (int i = 0; i < split->count() && i < 2; ++i) {
            const int minimum = int(std::ceil(i == 0 ? m.first : m.second));
            if (sideBySide)
                split->widget(i)->setMinimumWidth(minimum);
            else
                split->widget(i)->setMinimumHeight(minimum);
        }
        split->setChildrenCollapsible(false);
        split->installEventFilter(this);
    }
}

void TQMainWindowController::tearDownSplitViews()
{
    for (QSplitter *split : splitViews())
        split->removeEventFilter(this);
}

void TQMainWindowController::splitViewDidResize(QSplitter *split, const QSize &oldSize)
{
    if (split->count() < 2 || !oldSize.isValid())
        return;
    const bool sideBySide = split->orientation() == Qt::Horizontal;
    const QList<int> sizes = split->sizes();
    const auto sized = splitPaneSizesAfterShrinking(sideBySide ? oldSize.width() : oldSize.height(),
                                                    sideBySide ? split->width() : split->height(), sizes.value(0), sizes.value(1),
                                                    minimumsForSplitView(split->objectName()));
    if (sized)
        split->setSizes({int(std::lround(sized->first)), int(std::lround(sized->second))});
}

// Toolbar ----------------------------------------------------------------------------------------

QStringList TQMainWindowController::toolbarDefaultItemIdentifiers() const
{
    QStringList ids{kFlexibleSpaceItem};
    for (const QString &tool : myCanvasController ? myCanvasController->canvasToolIdentifiers() : QStringList())
        if (tool != kZoomToolIdentifier)
            ids << tool;
    ids << kSeparatorItem << kSplitClipItem << kFlexibleSpaceItem << kShowLibraryItem;
    return ids;
}

QStringList TQMainWindowController::toolbarAllowedItemIdentifiers() const
{
    QStringList ids{kShowLibraryItem};
    ids << (myCanvasController ? myCanvasController->canvasToolIdentifiers() : QStringList());
    ids << kCustomizeItem << kFlexibleSpaceItem << kShowColorsItem << kShowFontsItem << kPrintItem << kSplitClipItem;
    return ids;
}

QStringList TQMainWindowController::toolbarSelectableItemIdentifiers() const
{
    return myCanvasController ? myCanvasController->canvasToolIdentifiers() : QStringList();
}

QAction *TQMainWindowController::toolbarItemForItemIdentifier(const QString &identifier)
{
    for (const OwnItem &own : kOwnItems) {
        if (identifier != QLatin1String(own.identifier))
            continue;
        auto *action = new QAction(tq_translateString(QString::fromLatin1(own.label)), myToolbar);
        action->setObjectName(identifier);
        action->setToolTip(action->text());
        action->setIcon(iconForOwnItem(own));
        setCommand(action, QString::fromLatin1(own.command));
        return action;
    }
    // The pane's tools and the segmented control of them; nobody knows any other identifier.
    if (!myCanvasController
        || (!myCanvasController->canvasToolIdentifiers().contains(identifier) && identifier != kTQCanvasToolsToolbarItemIdentifier))
        return nullptr;
    return myCanvasController->toolbarItemForItemIdentifier(identifier, myToolbar);
}

void TQMainWindowController::setToolbarItemIdentifiers(const QStringList &identifiers)
{
    if (!myToolbar)
        return;
    // clear() only takes the items off the bar: the ones made for it go with them.
    const QList<QAction *> previous = myToolbar->actions();
    myToolbar->clear();
    for (QAction *item : previous)
        if (item->parent() == myToolbar)
            item->deleteLater();
    myToolbarIdentifiers.clear();
    for (const QString &identifier : identifiers) {
        if (identifier == kSeparatorItem) {
            myToolbar->addSeparator();
        } else if (identifier == kFlexibleSpaceItem) {
            auto *space = new QWidget(myToolbar);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            myToolbar->addWidget(space);
        } else if (QAction *item = toolbarItemForItemIdentifier(identifier)) {
            myToolbar->addAction(item);
        } else {
            // A configuration saved by another version may name items this one lacks.
            logWarning(QStringLiteral("The toolbar has no item \"%1\"; it is left out").arg(identifier));
            continue;
        }
        myToolbarIdentifiers << identifier;
    }
    QVariantMap configuration;
    configuration.insert(kToolbarItemIdentifiersKey, myToolbarIdentifiers);
    UserDefaults::standard().setObjectForKey(configuration, kToolbarConfigurationKey);
    validateToolBar(myToolbar);
}

void TQMainWindowController::createToolbar()
{
    myToolbar = new QToolBar(tq_translateString(QStringLiteral("Toolbar")), window());
    myToolbar->setObjectName(kToolbarIdentifier);
    myToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    window()->addToolBar(myToolbar);
    watchToolBar(myToolbar);
    QStringList identifiers = toolbarDefaultItemIdentifiers();
    const QVariant saved = UserDefaults::standard().dictionaryForKey(kToolbarConfigurationKey).value(kToolbarItemIdentifiersKey);
    if (saved.canConvert<QStringList>() && !saved.toStringList().isEmpty())
        identifiers = saved.toStringList();
    setToolbarItemIdentifiers(identifiers);
}

// Tables -----------------------------------------------------------------------------------------

QByteArray TQMainWindowController::uriDataForObjects(const QVariantList &objects)
{
    QVariantList uris;
    for (const QVariant &v : objects)
        if (auto *o = qobject_cast<ManagedObject *>(objectFromVariant(v)))
            uris << o->objectID().uriRepresentation().toString();
    return archivedDataWithValue(uris);
}

void TQMainWindowController::setUpTables()
{
    using L = TQSelectionManager;
    const QString name = tq_translateString(QStringLiteral("Name"));
    const struct {
        QTableView *table;
        L::Level level;
        std::vector<TableColumn> columns;
    } tables[] = {
        {myTracksTable, L::Tracks, {{name, QStringLiteral("name"), true}, {tq_translateString(QStringLiteral("Layer")), QStringLiteral("layer")}}},
        {myClipsTable, L::Clips, {{name, QStringLiteral("name"), true}, {tq_translateString(QStringLiteral("Start")), QStringLiteral("startTime")},
                                  {tq_translateString(QStringLiteral("Duration")), QStringLiteral("duration")}}},
        {myClipAttributesTable, L::ClipAttributes, {{name, QStringLiteral("name")}}},
        {myTrackAttributesTable, L::TrackAttributes, {{name, QStringLiteral("name")}}},
        {myClipTimedValuesTable, L::ClipTimedValues, {{tq_translateString(QStringLiteral("Time")), QStringLiteral("globalTime")},
                                                      {tq_translateString(QStringLiteral("Value")), QStringLiteral("stringValue")}}},
        {myTrackTimedValuesTable, L::TrackTimedValues, {{tq_translateString(QStringLiteral("Time")), QStringLiteral("globalTime")},
                                                        {tq_translateString(QStringLiteral("Value")), QStringLiteral("stringValue")}}},
    };
    for (const auto &t : tables) {
        auto model = std::make_unique<URIsTableModel>(mySelectionManager->controller(t.level), t.columns);
        t.table->setModel(model.get());
        t.table->setSelectionBehavior(QAbstractItemView::SelectRows);
        t.table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        t.table->setDragEnabled(true);
        t.table->setDragDropMode(QAbstractItemView::DragOnly);
        t.table->horizontalHeader()->setStretchLastSection(true);
        t.table->verticalHeader()->hide();
        model->bindSelection(t.table->selectionModel());
        myTableModels.push_back(std::move(model));
    }
}

} // namespace tq
