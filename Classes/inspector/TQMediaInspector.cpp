/*
 * Runs the window that lists one document's media records, searches for lost files and relinks
 * records to new ones. Records are fetched from the document's managed object context into one
 * array controller, whose filter and sort decide the rows; a second controller holds the search
 * results of the last selected record. A search puts a MetadataQuery on the record itself, and
 * status, results table and log follow that query through observers and notifications. Drops,
 * chosen results and the open panel all end in tqRelinkMediaData and name the undo step
 * afterwards. Closing hides the window and drops the searches, while the inspector lives on as a
 * child of the document.
 */
#include "Classes/inspector/TQMediaInspector.h"

#include "Classes/inspector/TQMediaDataInspectorAdditions.h"

#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/model/TQMediaData.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UrlAdditions.h"
#include "Platform/Kit/ArrayTableModel.h"
#include "Platform/Kit/DocumentController.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/Reveal.h"
#include "Platform/Kit/TableCells.h"
#include "Platform/Kit/TableView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace tq {

namespace {

const QString kMediaDataEntity = QStringLiteral("MediaData");
const QString kSearchPathKey = QStringLiteral("localizedSearchPath");
const char *const kToolbarItemProperty = "toolbarItemIdentifier";

// Shared by all inspectors. While the list is empty a new query is left with its own scopes.
QStringList &searchScopes()
{
    static QStringList scopes;
    return scopes;
}

// Returned by reference so that the setter can replace the pointer. The cache is not owned here,
// and null makes tqPosterImageURL use the shared one.
TQMovieCacheDB *&movieCache()
{
    static TQMovieCacheDB *cache = nullptr;
    return cache;
}

// While no function is set, help is opened through the desktop.
std::function<bool(const QUrl &)> &helpOpener()
{
    static std::function<bool(const QUrl &)> opener;
    return opener;
}

// The search conditions of a record, from its predicates: the name as the file system holds it
// and the types asked for.
std::optional<MetadataQuery::Conditions> conditionsOf(TQMediaData *record)
{
    // Each predicate is recognised by how its format begins, and others are passed over. The file
    // name is taken from the record, the types from the predicates' arguments.
    const std::vector<TQMediaData::SearchCondition> predicates = record->missingFilePredicates();
    if (predicates.empty())
        return std::nullopt;
    MetadataQuery::Conditions conditions;
    for (const TQMediaData::SearchCondition &p : predicates) {
        if (p.format.startsWith(kMDItemFSName))
            conditions.fileName = record->fileSystemName();
        else if (p.format.startsWith(QLatin1String("kMDItemContentTypeTree")))
            conditions.typeIdentifiers << p.argument;
    }
    // Types alone would match far too many files, so without a name there is no search.
    if (conditions.fileName.isEmpty())
        return std::nullopt;
    return conditions;
}

// Said in an alert of the document's: what could not be opened and why. Nothing for a success.
void presentOpeningFailure(TQBasicMovieDocument *document, const QString &message, const QString &failure)
{
    // Callers hand over the outcome of an opening as it comes, and an empty text means it
    // succeeded.
    if (failure.isEmpty())
        return;
    const Error error(applicationErrorDomain(), kProgramFailedErrorCode, {{kLocalizedDescriptionKey, message}, {kLocalizedFailureReasonErrorKey, failure}});
    // The document may have closed while the desktop was still opening something; the message then
    // goes to the log.
    if (document)
        document->presentError(error);
    else
        logWarning(message + QLatin1Char(' ') + failure);
}

} // namespace

// Creation ---------------------------------------------------------------------------------------

TQMediaInspector *TQMediaInspector::inspectorForDocument(TQBasicMovieDocument &document, CommandResponder *documentResponder)
{
    // The document's direct children serve as the register: a document has one inspector, found
    // again here, and the parent link destroys it with the document.
    TQMediaInspector *inspector = document.findChild<TQMediaInspector *>(QString(), Qt::FindDirectChildrenOnly);
    if (!inspector)
        inspector = new TQMediaInspector(document, &document);
    if (documentResponder)
        inspector->setNextResponder(documentResponder);
    return inspector;
}

// The three values set here hold for all inspectors and are read at the moment of use, so new
// scopes count from the next search started.
void TQMediaInspector::setSearchScopes(const QStringList &scopes) { searchScopes() = scopes; }
void TQMediaInspector::setMovieCache(TQMovieCacheDB *cache) { movieCache() = cache; }
void TQMediaInspector::setHelpOpener(std::function<bool(const QUrl &)> opener) { helpOpener() = std::move(opener); }

// Prepares what must exist before the window is loaded; tables, toolbar and observers wait for
// windowDidLoad().
TQMediaInspector::TQMediaInspector(TQBasicMovieDocument &document, QObject *parent)
    : WindowController(kInterfaceName, Bundle::main(), parent),
      myDocument(&document),
      myMediaDataArrayController(std::make_unique<ArrayController>()),
      mySearchResultsArrayController(std::make_unique<ArrayController>()),
      myPosterCache(std::make_unique<PosterCache>())
{
    // The table columns, the sort and the filter name these keys, so they have to be registered
    // before any of those are set up.
    TQRegisterMediaDataInspectorAdditions();
    // The interface asks for its tables by this class name, so the name must be known before
    // loading. The test keeps a second inspector from registering it again.
    if (!InterfaceLoader::isViewClassRegistered(QStringLiteral("TableView")))
        InterfaceLoader::registerViewClass(QStringLiteral("TableView"), [](QWidget *parent) { return new TableView(parent); });
    setDocument(&document);
    myMediaDataArrayController->setManagedObjectContext(document.managedObjectContext());
    // Records arriving in the list should not take the selection, because the results table and
    // the commands follow it.
    myMediaDataArrayController->setSelectsInsertedObjects(false);
    mySearchResultsArrayController->setSelectsInsertedObjects(false);
}

// The order matters. Stopping the queries reads the records from the controller, so it comes
// first. Observers and delayed calls hold this object and must go before it does. The table models
// point to the controllers, which are members and are destroyed after this body has run.
TQMediaInspector::~TQMediaInspector()
{
    stopAllQueries();
    NotificationCenter::defaultCenter().removeObserver(this);
    RunLoop::main().cancelPreviousPerformRequests(this);
    myResultsObserver.reset();
    mySelectionObserver.reset();
    myMediaTableModel.reset();
    myResultsTableModel.reset();
}

TQBasicMovieDocument *TQMediaInspector::movieDocument() const { return myDocument; }

QString TQMediaInspector::windowTitleForDocumentDisplayName(const QString &displayName) const
{
    return tq_translateString(QStringLiteral("Media of %1")).arg(displayName);
}

// The window uses the undo manager of the document's context, so relinks are undone in one
// sequence with the document's other changes. Without a document or context there is none.
UndoManager *TQMediaInspector::windowWillReturnUndoManager() const
{
    ManagedObjectContext *context = myDocument ? myDocument->managedObjectContext() : nullptr;
    return context ? context->undoManager() : nullptr;
}

// This order must match the column list given to the table model in setUpTables(): status 0, path
// 1, poster 2. An unknown identifier gives -1.
int TQMediaInspector::columnOf(const QString &identifier) const
{
    static const QStringList columns{kStatusColumn, kURLColumn, kPosterColumn};
    return int(columns.indexOf(identifier));
}

// Set-up -----------------------------------------------------------------------------------------

void TQMediaInspector::windowDidLoad()
{
    // Everything below uses the two tables, so a window without them is left as it was loaded.
    if (!findOutlets())
        return;
    setUpTables();
    // Every record is resolved once before the first arrangement: url() sets the errors that
    // "Problems" shows, and the document's own check stopped at the first missing file.
    refetchRecords();
    for (TQMediaData *record : fetchMediaRecords())
        record->url();
    myMediaDataArrayController->setFilterPredicate(Predicate());
    // Set directly because the sort is not in place yet; rearrange() below applies filter and sort
    // together. The toolbar, made later, reads this value for its first state.
    myShowOnlyProblems = true;
    myMediaDataArrayController->setSortDescriptors({{kSearchPathKey, true}});
    rearrange();
    // Runs on a later turn of the run loop, when the first arrangement is done, and switches to
    // all records if there is no problem to show.
    RunLoop::main().performAfterDelay(this, 0, [this] { checkIfNoProblems(); }, RunLoopModes::common());
    // More types are registered than a row takes. The drop handlers decide, and they want exactly
    // one local file.
    myMediaTable->registerForDraggedTypes(QStringList{NSFilenamesPboardType, NSURLPboardType, MusicLibraryPboardType} + imagePasteboardTypes()
                                          + textPasteboardTypes());
    createToolbar();
    connectCommands();
    observeDocument();
}

bool TQMediaInspector::findOutlets()
{
    Error error;
    // Each name in the list is tied to the member that receives the view found under it.
    if (!tq::findOutlets(window(), kInterfaceName, {outlet("mediaTable", myMediaTable), outlet("searchResultsTable", mySearchResultsTable)}, &error)) {
        logWarning(QStringLiteral("The media inspector cannot be set up: %1").arg(error.localizedDescription()));
        return false;
    }
    return true;
}

void TQMediaInspector::setUpTables()
{
    myMediaTableModel = std::make_unique<ArrayTableModel>(
        myMediaDataArrayController.get(),
        std::vector<TableColumn>{{tq_translateString(QStringLiteral("Status")), QStringLiteral("localizedStatus"), false},
                                 {tq_translateString(QStringLiteral("Path")), kSearchPathKey, true},
                                 {tq_translateString(QStringLiteral("Poster")), QStringLiteral("posterImageURL"), false}});
    myMediaTable->setModel(myMediaTableModel.get());
    // setModel() gives the view a new selection model, so the binding must come after it; done
    // earlier it would hold the old one.
    myMediaTableModel->bindSelection(myMediaTable->selectionModel());
    // The delegate knows rows only, and a row can be out of date while the list changes. A row
    // without a record gets an invalid colour.
    auto *status = new ColorMarkDelegate([this](int row) {
        TQMediaData *record = recordAtRow(row);
        return record ? tqStatusColor(record) : QColor();
    }, myMediaTable);
    myMediaTable->setItemDelegateForColumn(columnOf(kStatusColumn), status);
    myMediaTable->setItemDelegateForColumn(columnOf(kURLColumn), new MiddleElidingDelegate(myMediaTable));
    // The cache is looked up at each call, so one set after the window was loaded is used as well.
    myMediaTable->setItemDelegateForColumn(columnOf(kPosterColumn), new PosterDelegate(myPosterCache.get(), [this](int row) {
        TQMediaData *record = recordAtRow(row);
        return record ? tqPosterImageURL(record, movieCache()) : QUrl();
    }, myMediaTable));
    // The signal does not lead back to a row here, so the whole viewport is repainted. With the
    // viewport as context the connection ends with it.
    connect(myPosterCache.get(), &PosterCache::posterReady, myMediaTable->viewport(), [this] { myMediaTable->viewport()->update(); });
    myMediaTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    myMediaTable->horizontalHeader()->setStretchLastSection(false);
    // The path takes the spare width. The last section must not stretch, or the poster column
    // would compete for it.
    myMediaTable->horizontalHeader()->setSectionResizeMode(columnOf(kURLColumn), QHeaderView::Stretch);
    myMediaTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    myMediaTable->setShouldEditHandler([this](const QModelIndex &index) {
        // Editing a record that lost its file starts its search first.
        TQMediaData *record = recordAtRow(index.row());
        // A record with a query is not searched again, so a second double click goes straight to
        // editing.
        if (record && !record->error().isNull() && !record->metadataQuery()) {
            searchForMedia({record});
            // In the status column the double click serves just to start the search; in the others
            // editing goes on as well.
            return index.column() != columnOf(kStatusColumn);
        }
        return true;
    });
    // Both handlers share one check object, so a movie dragged over many rows and then dropped is
    // opened once for testing, as long as the file does not change.
    myMediaTable->setDropHandlers(
        [this](int row, const DraggingInfo &info) {
            TQMediaData *record = recordAtRow(row);
            return record ? tqMediaInspectorValidateDrop(record, info, myMovieOpenCheck) : unsigned(kDragOperationNone);
        },
        [this](int row, const DraggingInfo &info) {
            TQMediaData *record = recordAtRow(row);
            if (!record || !tqMediaInspectorAcceptDrop(record, info, myMovieOpenCheck))
                return false;
            // Named after the relink has been made, so a refused drop leaves the undo name alone.
            nameUndo(kReplaceURLUndoName);
            return true;
        });

    // The rows are the result maps of a query, and the single column reads the path out of each.
    myResultsTableModel = std::make_unique<ArrayTableModel>(mySearchResultsArrayController.get(),
                                                            std::vector<TableColumn>{{tq_translateString(kResultURLColumn), kMDItemPath, false}});
    mySearchResultsTable->setModel(myResultsTableModel.get());
    myResultsTableModel->bindSelection(mySearchResultsTable->selectionModel());
    mySearchResultsTable->setItemDelegateForColumn(0, new MiddleElidingDelegate(mySearchResultsTable));
    mySearchResultsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mySearchResultsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mySearchResultsTable->horizontalHeader()->setStretchLastSection(true);
    // Without editing, a double click is free to mean "use this result".
    mySearchResultsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(mySearchResultsTable, &QAbstractItemView::doubleClicked, this, [this] { useSelectedSearchResult(); });

    // A change is reported before and after it happens; the earlier report is skipped because the
    // selection is still the old one then.
    mySelectionObserver = std::make_unique<FunctionObserver>([this](const QString &, Object *, const KeyValueChange &change) {
        if (!change.isPrior)
            showResultsOfSelectedRecord();
    });
    myMediaDataArrayController->addObserver(mySelectionObserver.get(), kSelectionIndexesKey, 0);
    // The arrangement is observed too, because a filter can put another record under an unchanged
    // index: with row 0 selected, hiding its record moves the next one into row 0.
    myMediaDataArrayController->addObserver(mySelectionObserver.get(), kArrangedObjectsKey, 0);
}

void TQMediaInspector::connectCommands()
{
    // Commands are named in the interface by a "command" property. Actions and buttons without
    // one, such as those in the toolbar made here, are left as they are.
    for (QAction *action : window()->findChildren<QAction *>()) {
        const QString command = action->property("command").toString();
        if (!command.isEmpty())
            setCommand(action, command);
    }
    for (QAbstractButton *button : window()->findChildren<QAbstractButton *>()) {
        const QString command = button->property("command").toString();
        // The button is passed as the sender, which lets endSheetForSendersWindow() find the
        // window it belongs to.
        if (!command.isEmpty())
            connect(button, &QAbstractButton::clicked, this, [command, button] { sendCommand(command, button, button); });
    }
    if (QMenuBar *bar = window()->menuBar())
        validateBeforeShowing(bar);
}

void TQMediaInspector::observeDocument()
{
    // All three observers are registered under this object, and the destructor removes them by it.
    NotificationCenter &center = NotificationCenter::defaultCenter();
    ManagedObjectContext *context = myDocument ? myDocument->managedObjectContext() : nullptr;
    center.addObserver(kObjectsDidChangeNotification, context, [this](const Notification &n) {
        // The user info lists objects of all kinds, so the list is rebuilt just when a media
        // record is among those inserted or deleted.
        const auto touchesRecords = [&](const QString &key) {
            for (const QVariant &v : n.userInfo.value(key).toList())
                if (qobject_cast<TQMediaData *>(objectFromVariant(v)))
                    return true;
            return false;
        };
        if (touchesRecords(kInsertedObjectsKey) || touchesRecords(kDeletedObjectsKey)) {
            refetchRecords();
            rearrange();
        }
    }, this);
    // The records are about to go, so the queries are stopped while the controller still lists
    // them. Emptying the list first would leave stopAllQueries() with nothing to walk through.
    center.addObserver(kTQDocumentWillResetNotification, myDocument, [this](const Notification &) {
        stopAllQueries();
        myMediaDataArrayController->setContent(QVariantList());
    }, this);
    center.addObserver(kTQDocumentDidResetNotification, myDocument, [this](const Notification &) {
        // A reset may have given the document another context, and the controller must be moved to
        // it before the records are fetched.
        if (myMediaDataArrayController->managedObjectContext() != myDocument->managedObjectContext())
            myMediaDataArrayController->setManagedObjectContext(myDocument->managedObjectContext());
        refetchRecords();
        rearrange();
    }, this);
}

// The list ------------------------------------------------------------------------------------------

std::vector<TQMediaData *> TQMediaInspector::fetchMediaRecords() const
{
    std::vector<TQMediaData *> records;
    ManagedObjectContext *context = myDocument ? myDocument->managedObjectContext() : nullptr;
    if (!context)
        return records;
    Error error;
    // Records already marked deleted are left out although the fetch may still return them. A
    // failed fetch is logged, and the caller gets what there is.
    for (ManagedObject *o : context->executeFetchRequest(FetchRequest(kMediaDataEntity), &error))
        if (auto *record = qobject_cast<TQMediaData *>(o); record && !record->isDeleted())
            records.push_back(record);
    if (!error.isNull())
        logWarning(error.localizedDescription());
    return records;
}

// Replaces the content as a whole and leaves the filter as it was; callers follow with
// rearrange().
void TQMediaInspector::refetchRecords()
{
    QVariantList content;
    for (TQMediaData *record : fetchMediaRecords())
        content << toVariant(record);
    myMediaDataArrayController->setContent(content);
}

void TQMediaInspector::rearrange()
{
    // The predicate is built anew from the two filter settings on each call, and setting it makes
    // the controller arrange its records again. Both settings must therefore be stored before this
    // is called.
    myMediaDataArrayController->setFilterPredicate(filterPredicate());
}

TQMediaData *TQMediaInspector::recordAtRow(int row) const
{
    const QVariantList arranged = myMediaDataArrayController->arrangedObjects();
    // Views can ask for row -1 or for a row that has just gone; both give null, which the callers
    // test for.
    return row >= 0 && row < arranged.size() ? qobject_cast<TQMediaData *>(objectFromVariant(arranged.at(row))) : nullptr;
}

// With several rows selected, results, replacing and revealing all work on the last of them.
// Searching is the command that takes the whole selection.
TQMediaData *TQMediaInspector::lastSelectedRecord() const
{
    const QVariantList selected = myMediaDataArrayController->selectedObjects();
    return selected.isEmpty() ? nullptr : qobject_cast<TQMediaData *>(objectFromVariant(selected.last()));
}

void TQMediaInspector::showResultsOfSelectedRecord()
{
    TQMediaData *record = lastSelectedRecord();
    // The results observer moves from the old record to the new one. It is removed from the old
    // record before it is destroyed, because removing needs its address.
    if (record != myObservedRecord) {
        if (myObservedRecord && myResultsObserver)
            myObservedRecord->removeObserver(myResultsObserver.get(), QStringLiteral("metadataQuery.results"));
        myResultsObserver.reset();
        myObservedRecord = record;
        if (record) {
            // When results arrive this runs the same method again. The record is then unchanged,
            // so the block is skipped and the table is filled with the new results.
            myResultsObserver = std::make_unique<FunctionObserver>([this](const QString &, Object *, const KeyValueChange &change) {
                if (!change.isPrior)
                    showResultsOfSelectedRecord();
            });
            record->addObserver(myResultsObserver.get(), QStringLiteral("metadataQuery.results"), 0);
        }
    }
    MetadataQuery *query = record ? record->metadataQuery() : nullptr;
    // A record without a query, or no record at all, empties the table, so results of an earlier
    // selection do not stay in view.
    mySearchResultsArrayController->setContent(query ? query->results() : QVariantList());
}

// Filter ----------------------------------------------------------------------------------------

void TQMediaInspector::setShowOnlyProblems(bool on)
{
    // This also ends the circle with the toolbar: checking a button below calls back here with the
    // value already set.
    if (on == myShowOnlyProblems)
        return;
    myShowOnlyProblems = on;
    rearrange();
    // The button's tag is the setting as a number, 1 for problems and 0 for all. Before the
    // toolbar exists there is nothing to bring in line.
    for (QRadioButton *b : myToolbar ? myToolbar->findChildren<QRadioButton *>() : QList<QRadioButton *>())
        if (b->property("tag").toInt() == (on ? 1 : 0) && !b->isChecked())
            b->setChecked(true);
}

void TQMediaInspector::setFilterString(const QString &text)
{
    // Typing reaches this through the field's textChanged signal, and the setText() below would
    // come round again; equal text stops it here.
    if (text == myFilterString)
        return;
    myFilterString = text;
    rearrange();
    // The field is written only if its text differs, since setText() moves the cursor to the end
    // and would disturb someone typing.
    if (auto *field = myToolbar ? myToolbar->findChild<QLineEdit *>(kFilterStringItem) : nullptr; field && field->text() != text)
        field->setText(text);
}

QStringList TQMediaInspector::filterWords(const QString &text)
{
    // Punctuation separates words as blanks do, and that includes slash, dot, hyphen and
    // underscore. "Clips/My_Film.mov" gives "clips", "my", "film" and "mov", so a pasted path
    // works as a filter.
    static const QRegularExpression separators(QStringLiteral("[\\s\\p{P}]+"));
    QStringList words;
    for (const QString &word : text.split(separators, Qt::SkipEmptyParts))
        words << word.toLower();
    return words;
}

// The parts are joined by AND, so the words must all occur in the path, in any order. With
// problems on and the text "my film" the format is "error != nil" followed by two CONTAINS parts,
// with "my" and "film" as arguments. Passing words as arguments spares quoting them.
Predicate TQMediaInspector::filterPredicate() const
{
    QStringList parts;
    QVariantList arguments;
    if (myShowOnlyProblems)
        parts << QStringLiteral("error != nil");
    for (const QString &word : filterWords(myFilterString)) {
        parts << QStringLiteral("localizedSearchPath CONTAINS[c] %@");
        arguments << word;
    }
    // No conditions means an empty predicate, which lets all records through.
    if (parts.isEmpty())
        return {};
    Error error;
    Predicate predicate = Predicate::parse(parts.join(QStringLiteral(" AND ")), arguments, &error);
    if (!error.isNull())
        logWarning(error.localizedDescription());
    return predicate;
}

// Arranges first, so that the answer rests on the records' present errors. If the list is empty it
// shows all records, which also moves the toolbar's button.
void TQMediaInspector::checkIfNoProblems(QObject *)
{
    rearrange();
    if (myMediaDataArrayController->arrangedObjects().isEmpty())
        setShowOnlyProblems(false);
}

// Searching -------------------------------------------------------------------------------------

void TQMediaInspector::searchForSelectedMedia(QObject *) { searchForSelectedMedia(QVariant()); }

// The command form passes an empty variant and so searches the selection.
void TQMediaInspector::searchForSelectedMedia(const QVariant &sender)
{
    // A list (sets are lists here) names the records when its last object is one; any other
    // sender searches the selection.
    const QVariantList named = sender.metaType() == QMetaType::fromType<QVariantList>() ? sender.toList() : QVariantList();
    // Only the last object decides whether the list counts. Others in it that are not media
    // records are skipped in the loop below.
    const bool fromSender = !named.isEmpty() && qobject_cast<TQMediaData *>(objectFromVariant(named.last()));
    std::vector<TQMediaData *> records;
    for (const QVariant &v : fromSender ? named : myMediaDataArrayController->selectedObjects())
        if (auto *record = qobject_cast<TQMediaData *>(objectFromVariant(v)))
            records.push_back(record);
    searchForMedia(records);
}

void TQMediaInspector::searchForMedia(const std::vector<TQMediaData *> &records)
{
    for (TQMediaData *record : records) {
        // A query that has finished still counts as one. Such a record is searched again only
        // after its query is cleared, by relinking or by closing the window.
        if (!record || record->metadataQuery())
            continue;
        const std::optional<MetadataQuery::Conditions> conditions = conditionsOf(record);
        if (!conditions)
            return;   // a record without conditions ends the search
        auto query = std::make_unique<MetadataQuery>();
        if (!searchScopes().isEmpty())
            query->setSearchScopes(searchScopes());
        query->setConditions(*conditions);
        query->setDelegate(record);
        // Observed before the start, so that the first notification is not missed. The empty name
        // asks for all of this query's notifications, which queryNotification() tells apart.
        NotificationCenter::defaultCenter().addObserver({}, query.get(), [this](const Notification &n) { queryNotification(n); }, this);
        // The record takes ownership in the next line, so the plain pointer is kept for starting
        // the query. Starting comes last, when delegate, conditions and observers are in place.
        MetadataQuery *started = query.get();
        record->setMetadataQuery(std::move(query));
        started->startQuery();
    }
}

namespace {

// How the search log writes a query, its results, its conditions and the object it searches for.
QString describedObject(const QObject *object)
{
    if (!object)
        return QStringLiteral("(null)");
    // The address is written in hexadecimal: an object at 255 ends in "0xff".
    return QStringLiteral("<%1: 0x%2>").arg(QString::fromLatin1(object->metaObject()->className())).arg(quintptr(object), 0, 16);
}

QString describedResults(const MetadataQuery &query)
{
    QStringList paths;
    for (const QVariant &result : query.results())
        paths << result.toMap().value(kMDItemPath).toString();
    // Two results give "(/a.mov, /b.mov)", none gives "()".
    return QStringLiteral("(%1)").arg(paths.join(QStringLiteral(", ")));
}

QString describedConditions(const MetadataQuery &query)
{
    const MetadataQuery::Conditions c = query.conditions();
    // Both values go into one arg() call, which replaces them in a single pass; with two calls a
    // file name containing "%2" would be filled in as well.
    return QStringLiteral("name == \"%1\" && type in (%2)")
        .arg(QFile::decodeName(c.fileName), c.typeIdentifiers.join(QStringLiteral(", ")));
}

} // namespace

// Mostly keeps a log of the search. The one step that acts is at the end of gathering.
void TQMediaInspector::queryNotification(const Notification &notification)
{
    auto *query = qobject_cast<MetadataQuery *>(notification.object);
    if (!query)
        return;
    if (notification.name == kMetadataQueryDidStartGatheringNotification) {
        logMessage(QStringLiteral("search: started gathering"));
    } else if (notification.name == kMetadataQueryGatheringProgressNotification) {
        logMessage(QStringLiteral("search: progressing..."));
        logMessage(QStringLiteral("results:%1").arg(describedResults(*query)));
    } else if (notification.name == kMetadataQueryDidUpdateNotification) {
        logMessage(QStringLiteral("search: an update happened."));
    } else if (notification.name == kMetadataQueryDidFinishGatheringNotification) {
        logMessage(QStringLiteral("search: finished gathering. Found %1 found %2 results for %3 %4")
                       .arg(describedObject(query), QString::number(query->resultCount()), describedConditions(*query),
                            describedObject(query->delegate())));
        // One gathering is enough, so the query is stopped and not left watching for changes. It
        // stays on the record, which keeps its results in the table and its count in the status.
        // The log line comes before, while the query is as it finished.
        query->stopQuery();
    }
}

void TQMediaInspector::stopAllQueries()
{
    // Goes through the whole content and not the arranged rows, because a record hidden by the
    // filter may be searching too. Clearing the query also removes its results and lets the record
    // show its error again.
    for (const QVariant &v : myMediaDataArrayController->contentArray())
        if (auto *record = qobject_cast<TQMediaData *>(objectFromVariant(v)))
            record->setMetadataQuery(nullptr);
}

// The English name is the key for the translation. Without an undo manager nothing is named.
void TQMediaInspector::nameUndo(const QString &englishName)
{
    if (UndoManager *undo = windowWillReturnUndoManager())
        undo->setActionName(tq_translateString(englishName));
}

void TQMediaInspector::useSelectedSearchResult(QObject *)
{
    TQMediaData *record = lastSelectedRecord();
    const QVariantList results = mySearchResultsArrayController->selectedObjects();
    if (!record || results.isEmpty())
        return;
    const QVariantMap result = results.last().toMap();
    // The result's own URL is preferred, and its path is used when that is missing or not a local
    // file.
    QUrl url = result.value(kMetadataItemURLKey).toUrl();
    if (!url.isLocalFile())
        url = QUrl::fromLocalFile(result.value(kMDItemPath).toString());
    tqRelinkMediaData(record, urlByResolvingAliases(url));
    nameUndo(kReplaceURLUndoName);
    // A file that went meanwhile is missing again, and says so.
    record->url();
}

void TQMediaInspector::runReplacePanel(QObject *)
{
    TQMediaData *record = lastSelectedRecord();
    if (!record)
        return;
    // A lost file can leave url() empty. The stored string still tells where it was, so the panel
    // can open there.
    QUrl url = record->url();
    if (url.isEmpty())
        url = QUrl(record->urlString());
    QStringList patterns;
    // The patterns follow the kind of record, as in "Media files (*.mov *.mp4)". A record of
    // neither kind gives an empty list, and the panel is opened without a filter.
    const QStringList types = qobject_cast<TQImageMediaData *>(record) ? TQImageMediaData::fileTypes()
                              : qobject_cast<TQMovieMediaData *>(record) ? TQMovieMediaData::fileTypes() : QStringList();
    for (const QString &type : types)
        patterns << QStringLiteral("*.") + type;
    const QStringList filters = patterns.isEmpty() ? QStringList() : QStringList{tq_translateString(QStringLiteral("Media files")) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')')};
    // The answer comes after this method has returned, and the record may have been deleted by
    // then; the guard turns null in that case and the choice is dropped.
    QPointer<TQMediaData> guard(record);
    myReplacePanel = DocumentController::beginOpenPanel(window(), false, filters, [this, guard](const QList<QUrl> &urls) {
        if (guard)
            relinkFromPanel(guard, urls);
    });
    // There may be no panel. If there is one, it starts in the old file's folder with that file
    // selected.
    if (myReplacePanel && url.isLocalFile()) {
        const QFileInfo info(url.toLocalFile());
        myReplacePanel->setDirectory(info.absolutePath());
        myReplacePanel->selectFile(info.fileName());
    }
}

void TQMediaInspector::relinkFromPanel(TQMediaData *record, const QList<QUrl> &urls)
{
    // An empty list means nothing was chosen, and the record keeps its link and its error.
    if (urls.isEmpty())
        return;
    tqRelinkMediaData(record, urlByResolvingAliases(urls.last()));
    nameUndo(kReplaceURLUndoName);
}

void TQMediaInspector::revealSelectedMediaInFinder(QObject *)
{
    TQMediaData *record = lastSelectedRecord();
    const QUrl url = record ? record->url() : QUrl();
    // A missing file and a folder are both answered with a beep, as is having no selection, which
    // leaves the URL empty.
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile()) {
        QApplication::beep();
        return;
    }
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    // The failure may be reported later, so the callback holds a guarded document and a copy of
    // the name and does not touch the record.
    QPointer<TQBasicMovieDocument> document = myDocument;
    revealFileInFileManager(url, [document, name](const QString &failure) {
        presentOpeningFailure(document, tq_translateString(QStringLiteral("The folder of \"%1\" could not be shown.")).arg(name), failure);
    });
}

void TQMediaInspector::endSheetForSendersWindow(QObject *sender)
{
    auto *widget = qobject_cast<QWidget *>(sender);
    // A sender inside a dialog ends that dialog with code 0, which is the rejected result. For
    // other senders, or none, the inspector itself is hidden.
    if (auto *dialog = widget ? qobject_cast<QDialog *>(widget->window()) : nullptr) {
        dialog->done(0);
        return;
    }
    hideWindow();
}

void TQMediaInspector::showHelp(QObject *)
{
    QUrl url = QUrl::fromLocalFile(Bundle::main().resourcePath() + QLatin1Char('/') + kHelpPage);
    // The anchor is set as a fragment; written into the file path, its "#" would be escaped and
    // become part of the file name.
    url.setFragment(kHelpAnchor);
    const QString message = tq_translateString(QStringLiteral("The help could not be opened."));
    // A function that was set takes the desktop's place entirely: if it fails, that is reported
    // and the desktop is not tried.
    if (helpOpener()) {
        if (!helpOpener()(url))
            presentOpeningFailure(myDocument, message, tq_translateString(QStringLiteral("No program could open it.")));
        return;
    }
    QPointer<TQBasicMovieDocument> document = myDocument;
    openURLOnDesktop(url, [document, message](const QString &failure) { presentOpeningFailure(document, message, failure); });
}

void TQMediaInspector::hideWindow(QObject *)
{
    // The loaded test comes first, so hiding an inspector that was never shown does not touch its
    // window. A window already hidden is not closed twice.
    if (isWindowLoaded() && window()->isVisible()) {
        // The close event is swallowed in eventFilter(), so the closing work is called from here.
        windowWillClose();
        window()->hide();
    }
}

void TQMediaInspector::windowWillClose() { stopAllQueries(); }

bool TQMediaInspector::eventFilter(QObject *watched, QEvent *event)
{
    // Closing only hides the inspector: the document shows the same one again.
    if (isWindowLoaded() && watched == window() && event->type() == QEvent::Close) {
        // The event is refused and also kept from the window, so Qt neither closes nor destroys
        // it.
        event->ignore();
        hideWindow();
        return true;
    }
    return WindowController::eventFilter(watched, event);
}

// Toolbar ---------------------------------------------------------------------------------------

QStringList TQMediaInspector::toolbarDefaultItemIdentifiers() const
{
    return {kShowOnlyProblemsItem, kFilterStringItem, kFlexibleSpaceItem, kShowHelpItem};
}

// Builds one widget for the identifier and wraps it in an action, which takes ownership of it. An
// unknown identifier gives null, and createToolbar() skips it.
QAction *TQMediaInspector::toolbarItemForItemIdentifier(const QString &identifier, QWidget *parent)
{
    QWidget *widget = nullptr;
    if (identifier == kShowOnlyProblemsItem) {
        widget = new QWidget(parent);
        auto *layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *group = new QButtonGroup(widget);
        const std::pair<const char *, int> cells[] = {{"All", 0}, {"Problems", 1}};
        for (const auto &[title, tag] : cells) {
            auto *button = new QRadioButton(tq_translateString(QString::fromLatin1(title)), widget);
            button->setProperty("tag", tag);
            // The first state is set before the group's signal is connected, so building the
            // toolbar does not call back into the filter.
            button->setChecked((tag == 1) == myShowOnlyProblems);
            group->addButton(button, tag);
            layout->addWidget(button);
        }
        // Switching sends the signal twice, once for the button turned off and once for the one
        // turned on; only the second counts.
        connect(group, &QButtonGroup::idToggled, this, [this](int tag, bool checked) {
            if (checked)
                setShowOnlyProblems(tag == 1);
        });
        widget->setFixedSize(kShowOnlyProblemsSize);
    } else if (identifier == kFilterStringItem) {
        auto *field = new QLineEdit(parent);
        // setFilterString() finds the field by this object name, so the two must stay the same.
        field->setObjectName(kFilterStringItem);
        field->setClearButtonEnabled(true);
        field->setPlaceholderText(tq_translateString(QStringLiteral("Search")));
        field->setText(myFilterString);
        field->resize(kFilterFieldSize);
        field->setMinimumSize(kFilterFieldMinimumSize);
        field->setMaximumSize(kFilterFieldMaximumSize);
        connect(field, &QLineEdit::textChanged, this, [this](const QString &text) { setFilterString(text); });
        widget = field;
    } else if (identifier == kFlexibleSpaceItem) {
        widget = new QWidget(parent);
        // An empty widget that expands takes the free width and pushes the items after it to the
        // far end.
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else if (identifier == kShowHelpItem) {
        auto *button = new QToolButton(parent);
        button->setText(QStringLiteral("?"));
        button->setToolTip(tq_translateString(QStringLiteral("Help")));
        button->setFixedSize(kHelpButtonSize);
        // A radius of half the width makes the button round: 20 pixels wide would give a radius of
        // 10.
        button->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid gray; border-radius: %1px; }").arg(kHelpButtonSize.width() / 2));
        connect(button, &QToolButton::clicked, this, [this] { showHelp(); });
        widget = button;
    } else if (identifier == kActionsPopupItem) {
        auto *button = new QToolButton(parent);
        button->setIcon(QIcon(Bundle::main().pathForResource(kActionImageName, QStringLiteral("png"))));
        button->setPopupMode(QToolButton::InstantPopup);
        button->setFixedSize(kActionsPopupSize);
        auto *menu = new QMenu(button);
        // The declared pointer type picks the QObject overload of searchForSelectedMedia(), which
        // has a second one taking a variant.
        const std::pair<const char *, void (TQMediaInspector::*)(QObject *)> items[] = {
            {"Search", &TQMediaInspector::searchForSelectedMedia},
            {"Replace\u2026", &TQMediaInspector::runReplacePanel},
            {"Reveal in Finder", &TQMediaInspector::revealSelectedMediaInFinder},
        };
        for (const auto &[title, command] : items) {
            QAction *item = menu->addAction(tq_translateString(QString::fromUtf8(title)));
            // The command is copied into the capture by name, since a structured binding cannot be
            // captured directly in C++17.
            connect(item, &QAction::triggered, this, [this, command = command] { (this->*command)(nullptr); });
        }
        button->setMenu(menu);
        widget = button;
    } else {
        return nullptr;
    }
    auto *action = new QWidgetAction(parent);
    action->setDefaultWidget(widget);
    action->setProperty(kToolbarItemProperty, identifier);
    return action;
}

void TQMediaInspector::createToolbar()
{
    myToolbar = new QToolBar(window());
    myToolbar->setObjectName(kToolbarIdentifier);
    myToolbar->setMovable(false);
    for (const QString &identifier : toolbarDefaultItemIdentifiers())
        if (QAction *item = toolbarItemForItemIdentifier(identifier, myToolbar))
            myToolbar->addAction(item);
    window()->addToolBar(myToolbar);
}

// Commands --------------------------------------------------------------------------------------

const CommandTable &TQMediaInspector::commandTable() const
{
    using C = TQMediaInspector;
    // The names are those used in the "command" properties of the interface. The table holds
    // member pointers and no object, so all inspectors can share it. Closing by command leads to
    // hideWindow(), just like the window's close button.
    static const CommandTable table = CommandTable::of<C>({
        {"searchForSelectedMedia:", &C::searchForSelectedMedia},
        {"useSelectedSearchResult:", &C::useSelectedSearchResult},
        {"runReplacePanel:", &C::runReplacePanel},
        {"revealSelectedMediaInFinder:", &C::revealSelectedMediaInFinder},
        {"endSheetForSendersWindow:", &C::endSheetForSendersWindow},
        {"actionButtonClicked:", &C::actionButtonClicked},
        {"showHelp:", &C::showHelp},
        {"performClose:", &C::hideWindow},
    });
    return table;
}

bool TQMediaInspector::validateCommand(CommandItem &item)
{
    // Using a result needs both a record to relink and a chosen result. The names here must match
    // the command table, colon included; a command not named here stays enabled.
    if (item.selector == QLatin1String("useSelectedSearchResult:"))
        return lastSelectedRecord() && !mySearchResultsArrayController->selectedObjects().isEmpty();
    if (item.selector == QLatin1String("searchForSelectedMedia:") || item.selector == QLatin1String("runReplacePanel:")
        || item.selector == QLatin1String("revealSelectedMediaInFinder:"))
        return lastSelectedRecord() != nullptr;
    return true;
}

} // namespace tq
