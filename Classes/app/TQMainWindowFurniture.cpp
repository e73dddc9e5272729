// The document window's furniture: the limits of its six split views, its toolbar with the
// default, allowed and saved sets of items, and its tables, whose rows drag out as the URIs of
// their objects and whose keyframe selection moves the scene's time.
#include "Classes/app/TQMainWindowController.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQTimedValue.h"
#include "Classes/views/TQValueTransformers.h"
#include "Platform/Base/Archive.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/ArrayTableModel.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Store/ManagedObject.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QHeaderView>
#include <QIcon>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QResizeEvent>

#include <cmath>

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
// A tab's table of tracks or clips shrinks no further than its header and a row.
constexpr int kSmallestTableHeight = 48;
// Its height when the window first lays the tab out (a header and three rows), at most a quarter.
constexpr int kFirstTableHeight = 96;
const char *const kTableSplitSizedProperty = "tqTableSplitSized";
// A keyframe's time as its cell's editor starts from it: every digit a double holds.
constexpr int kTypedTimeDigits = 17;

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
// Numbers as people read them: rounded to two decimals, without trailing zeros ("2.22", not
// 2.2166666666666668), also inside a value's text ("{12.35, 7}").
QString roundedForPeople(double value)
{
    QString text = QString::number(std::round(value * 100) / 100, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QVariant shownRoundedForPeople(const QVariant &value)
{
    const int type = value.metaType().id();
    if (type == QMetaType::Double || type == QMetaType::Float)
        return roundedForPeople(value.toDouble());
    if (type != QMetaType::QString)
        return value;
    static const QRegularExpression longNumber(QStringLiteral("-?\\d+\\.\\d{3,}(?:[eE][-+]?\\d+)?"));
    QString text = value.toString();
    QString shown;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = longNumber.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        shown += text.mid(from, m.capturedStart() - from) + roundedForPeople(m.captured().toDouble());
        from = m.capturedEnd();
    }
    return shown + text.mid(from);
}

class URIsTableModel : public ArrayTableModel {
public:
    // `editNames`: the undo name (English) of an edit in each editable column.
    URIsTableModel(ArrayController *controller, const std::vector<TableColumn> &columns, QList<int> roundedColumns, QHash<int, QString> editNames)
        : ArrayTableModel(controller, columns), myColumnKeyPaths(keyPathsOf(columns)), myRoundedColumns(std::move(roundedColumns)),
          myEditNames(std::move(editNames))
    {
    }
    // An edit that changed the object is named as the same edit is elsewhere in the window; one
    // that left it as it was renames no earlier step, not even one still open in this turn. A
    // typed column's setter names its own.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override
    {
        if (const auto typed = myTypedColumns.constFind(index.column()); typed != myTypedColumns.constEnd())
            return setTypedData(index, *typed, value, role);
        auto *object = dynamic_cast<ManagedObject *>(index.isValid() ? objectAtRow(index.row()) : nullptr);
        const QString keyPath = myColumnKeyPaths.value(index.column());
        const QVariant before = object && !keyPath.isEmpty() ? object->valueForKeyPath(keyPath) : QVariant();
        if (!ArrayTableModel::setData(index, value, role))
            return false;
        const bool changed = object && object->valueForKeyPath(keyPath) != before;
        ManagedObjectContext *context = object ? object->managedObjectContext() : nullptr;
        UndoManager *undo = context ? context->undoManager() : nullptr;
        if (undo && changed && undo->hasOpenChanges() && myEditNames.contains(index.column()))
            undo->setActionName(tq_translateString(myEditNames.value(index.column())));
        return true;
    }
    // What is shown is rounded; an edit starts from the whole value.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override
    {
        if (const auto typed = myTypedColumns.constFind(index.column()); role == Qt::EditRole && typed != myTypedColumns.constEnd()) {
            Object *object = objectAtRow(index.row());
            return object ? typed->text(object) : QString();
        }
        const QVariant value = ArrayTableModel::data(index, role);
        return role == Qt::DisplayRole && myRoundedColumns.contains(index.column()) ? shownRoundedForPeople(value) : value;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = ArrayTableModel::flags(index) | Qt::ItemIsDragEnabled;
        if (const auto typed = myTypedColumns.constFind(index.column()); typed != myTypedColumns.constEnd()) {
            Object *object = objectAtRow(index.row());
            if (object && (!typed->editable || typed->editable(object)))
                f |= Qt::ItemIsEditable;
        }
        return f;
    }
    // A cell that takes typed text: its editor starts from the text, and the edit goes through
    // the column's setter, which refuses text that is no value of the cell's type.
    struct TypedColumn {
        std::function<QString(Object *)> text;
        std::function<bool(Object *, const QString &, QString *why)> set;
        std::function<bool(Object *)> editable = {}; // every cell when none
    };
    void setTypedColumn(int column, TypedColumn typed) { myTypedColumns.insert(column, std::move(typed)); }
    // Told the reason when a typed text is refused.
    std::function<void(const QString &why)> refused;
    bool setTypedData(const QModelIndex &index, const TypedColumn &typed, const QVariant &value, int role)
    {
        Object *object = index.isValid() && role == Qt::EditRole ? objectAtRow(index.row()) : nullptr;
        if (!object)
            return false;
        QString why;
        if (typed.set(object, value.toString(), &why))
            return true;
        if (refused)
            refused(why);
        return false;
    }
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

private:
    static QList<QString> keyPathsOf(const std::vector<TableColumn> &columns)
    {
        QList<QString> keyPaths;
        for (const TableColumn &column : columns)
            keyPaths << column.keyPath;
        return keyPaths;
    }

    QList<QString> myColumnKeyPaths;
    QList<int> myRoundedColumns;
    QHash<int, QString> myEditNames;
    QHash<int, TypedColumn> myTypedColumns;
};

// The undo step of an edit of a keyframe, named.
void nameKeyframeEdit(const TQTimedValue *keyframe, const QString &name)
{
    ManagedObjectContext *context = keyframe->managedObjectContext();
    if (UndoManager *undo = context ? context->undoManager() : nullptr)
        undo->setActionName(name);
}

// The keyframe tables' cells: the time as seconds or hours, minutes and seconds, the value as
// its type is typed.
URIsTableModel::TypedColumn keyframeTimeColumn()
{
    return {[](Object *o) {
                const auto *keyframe = qobject_cast<TQTimedValue *>(o);
                return keyframe ? QString::number(keyframe->globalTime(), 'g', kTypedTimeDigits) : QString();
            },
            [](Object *o, const QString &text, QString *why) {
                auto *keyframe = qobject_cast<TQTimedValue *>(o);
                static const QRegularExpression digit(QStringLiteral("\\d"));
                const double seconds = text.contains(digit) ? TQSecondsFromTimeString(text) : std::nan("");
                if (!keyframe || !std::isfinite(seconds)) {
                    *why = tq_translateString(QStringLiteral("“%1” is not a time.")).arg(text);
                    return false;
                }
                if (std::abs(seconds - keyframe->globalTime()) >= TQTimeTolerance) {
                    keyframe->setGlobalTime(seconds);
                    nameKeyframeEdit(keyframe, tq_translateString(QStringLiteral("Change keyframe time")));
                }
                return true;
            }};
}

URIsTableModel::TypedColumn keyframeValueColumn()
{
    return {[](Object *o) {
                const auto *keyframe = qobject_cast<TQTimedValue *>(o);
                return keyframe ? keyframe->localizedStringValue() : QString();
            },
            [](Object *o, const QString &text, QString *why) {
                auto *keyframe = qobject_cast<TQTimedValue *>(o);
                if (!keyframe || !keyframe->setValueFromTypedText(text, why))
                    return false;
                const TQGraphicAttribute *attribute = keyframe->graphicAttribute();
                nameKeyframeEdit(keyframe, tq_translateString(QStringLiteral("Change %1")).arg(attribute ? attribute->localizedName() : QString()));
                return true;
            },
            [](Object *o) {
                const auto *keyframe = qobject_cast<TQTimedValue *>(o);
                const TQGraphicAttribute *attribute = keyframe ? keyframe->graphicAttribute() : nullptr;
                return attribute && TQAttributeTypeCanBeTyped(attribute->type());
            }};
}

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
        // Every pane can still be collapsed by dragging its divider on past half its minimum, so
        // that, say, the effect graph can have the whole tab.
        for (int i = 0; i < split->count() && i < 2; ++i) {
            const int minimum = int(std::ceil(i == 0 ? m.first : m.second));
            if (sideBySide)
                split->widget(i)->setMinimumWidth(minimum);
            else
                split->widget(i)->setMinimumHeight(minimum);
        }
        split->setChildrenCollapsible(true);
        split->installEventFilter(this);
    }
    // The effect graph takes what the tab gains, the parameters keep their size; the table of
    // tracks or clips above them can be dragged down to a few rows, so that the graph can have
    // most of the tab.
    for (QSplitter *graph : {myClipEffectsGraphAndParametersSplitView, myTrackEffectsGraphAndParametersSplitView}) {
        if (!graph || graph->count() < 2)
            continue;
        graph->setStretchFactor(0, 1);
        graph->setStretchFactor(1, 0);
    }
    for (QSplitter *tableSplit : tableSplitViews()) {
        tableSplit->setStretchFactor(0, 0);
        tableSplit->setStretchFactor(1, 1);
        tableSplit->setChildrenCollapsible(false);
        tableSplit->widget(0)->setMinimumHeight(kSmallestTableHeight);
        tableSplit->installEventFilter(this);
    }
}

QList<QSplitter *> TQMainWindowController::tableSplitViews() const
{
    QList<QSplitter *> all;
    for (QSplitter *graph : {myClipEffectsGraphAndParametersSplitView, myTrackEffectsGraphAndParametersSplitView})
        if (auto *tableSplit = graph ? qobject_cast<QSplitter *>(graph->parentWidget()) : nullptr; tableSplit && tableSplit->count() == 2)
            all << tableSplit;
    return all;
}

void TQMainWindowController::tableSplitViewDidResize(QSplitter *split)
{
    // The first time the tab is laid out the table shows a few rows and the rest goes below;
    // later the user's divider stays where it was put.
    if (split->property(kTableSplitSizedProperty).toBool() || split->height() <= 0)
        return;
    split->setProperty(kTableSplitSizedProperty, true);
    const int room = split->height() - split->handleWidth();
    const int table = std::clamp(room / 4, kSmallestTableHeight, kFirstTableHeight);
    split->setSizes({table, std::max(0, room - table)});
    // The parameters start at their minimum: the graph has all the rest.
    if (auto *graph = qobject_cast<QSplitter *>(split->widget(1)); graph && graph->count() == 2) {
        const int parameters = int(std::ceil(minimumsForSplitView(graph->objectName()).second));
        const int graphRoom = std::max(0, room - table - graph->handleWidth());
        graph->setSizes({std::max(0, graphRoom - parameters), parameters});
    }
}

void TQMainWindowController::tearDownSplitViews()
{
    for (QSplitter *split : splitViews() + tableSplitViews())
        split->removeEventFilter(this);
}

void TQMainWindowController::splitViewDidResize(QSplitter *split, const QSize &oldSize)
{
    if (split->count() < 2 || !oldSize.isValid())
        return;
    const bool sideBySide = split->orientation() == Qt::Horizontal;
    const QList<int> sizes = split->sizes();
    // A collapsed pane stays collapsed: the window's loss is the open pane's.
    if (sizes.contains(0))
        return;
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
    const QString localizedName = QStringLiteral("localizedName");
    const struct {
        QTableView *table;
        L::Level level;
        std::vector<TableColumn> columns;
        QList<int> roundedColumns;
        QHash<int, QString> editNames = {};
    } tables[] = {
        {myTracksTable, L::Tracks, {{name, QStringLiteral("name"), true}, {tq_translateString(QStringLiteral("Layer")), QStringLiteral("layer")}}, {1},
         {{0, QStringLiteral("Change track name")}}},
        {myClipsTable, L::Clips, {{name, QStringLiteral("name"), true}, {tq_translateString(QStringLiteral("Start")), QStringLiteral("startTime")},
                                  {tq_translateString(QStringLiteral("Duration")), QStringLiteral("shownDuration")}}, {1, 2},
         {{0, QStringLiteral("Change clip name")}}},
        {myClipAttributesTable, L::ClipAttributes, {{name, localizedName}}, {}},
        {myTrackAttributesTable, L::TrackAttributes, {{name, localizedName}}, {}},
        {myClipTimedValuesTable, L::ClipTimedValues, {{tq_translateString(QStringLiteral("Time")), QStringLiteral("globalTime")},
                                                      {tq_translateString(QStringLiteral("Value")), QStringLiteral("stringValue")}}, {0, 1}},
        {myTrackTimedValuesTable, L::TrackTimedValues, {{tq_translateString(QStringLiteral("Time")), QStringLiteral("globalTime")},
                                                        {tq_translateString(QStringLiteral("Value")), QStringLiteral("stringValue")}}, {0, 1}},
    };
    for (const auto &t : tables) {
        auto model = std::make_unique<URIsTableModel>(mySelectionManager->controller(t.level), t.columns, t.roundedColumns, t.editNames);
        t.table->setModel(model.get());
        t.table->setSelectionBehavior(QAbstractItemView::SelectRows);
        t.table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        t.table->setDragEnabled(true);
        t.table->setDragDropMode(QAbstractItemView::DragOnly);
        t.table->horizontalHeader()->setStretchLastSection(true);
        t.table->verticalHeader()->hide();
        model->bindSelection(t.table->selectionModel());
        if (t.level == L::ClipTimedValues || t.level == L::TrackTimedValues) {
            model->setTypedColumn(0, keyframeTimeColumn());
            model->setTypedColumn(1, keyframeValueColumn());
            model->refused = [this](const QString &why) { reportRefusedValue(why); };
        }
        myTableModels.push_back(std::move(model));
    }
}

} // namespace tq
