#pragma once
// The media inspector: a window of one document ("mediaDataInspector") that lists the
// document's media records with their state, a coloured status mark, the file's path and a
// poster; shows only the records with problems unless "All" is chosen; narrows the list by the
// words of its search field; and relinks a record from a search of the user's folders, an open
// panel, a file dropped onto its row or a typed path, each undoable with the document's edits.
//
// One per document (inspectorForDocument makes it, a child of the document, and shows the same
// one again); closing only hides it. It stands in the document's responder chain, so the
// document's undo and redo work from it. The list follows the document's context: records
// inserted or deleted (imports, undo) appear and go.
//
// Searches: one MetadataQuery per record, the record its delegate, kept by the record until a
// result is used. A query stops when its record turns into a fault or is deleted (the record
// sees to that), when the document is about to reset and when this window closes; so no
// delivery reaches a freed record.
//
// Outlets ("mediaDataInspector.ui"): mediaTable (TableView), searchResultsTable; buttons and menu
// items name their command in the dynamic property "command".
#include "Classes/inspector/TQMediaDataInspectorAdditions.h"
#include "Platform/Base/MetadataQuery.h"
#include "Platform/Kit/ArrayController.h"
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Kit/WindowController.h"

#include <QFileDialog>
#include <QPointer>
#include <QToolBar>
#include <memory>
#include <vector>

class QAction;
class QLineEdit;
class QTableView;

namespace tq {

class ArrayTableModel;
class PosterCache;
class TableView;
class TQBasicMovieDocument;
class TQMediaData;
class TQMovieCacheDB;
class UndoManager;

class TQMediaInspector : public WindowController {
    Q_OBJECT
public:
    inline static const QString kInterfaceName = QStringLiteral("mediaDataInspector");
    inline static const QString kToolbarIdentifier = QStringLiteral("mediaDataInspector");
    inline static const QString kHelpAnchor = QStringLiteral("mediaData");
    inline static const QString kHelpPage = QStringLiteral("Help/index.html");
    inline static const QString kReplaceURLUndoName = QStringLiteral("Replace URL");
    // Column identifiers (the table model's key paths stand behind them).
    inline static const QString kStatusColumn = QStringLiteral("status");
    inline static const QString kURLColumn = QStringLiteral("url");
    inline static const QString kPosterColumn = QStringLiteral("poster");
    inline static const QString kResultURLColumn = QStringLiteral("URL");
    // Toolbar items, in the sizes the window's design gives (points).
    inline static const QString kShowOnlyProblemsItem = QStringLiteral("showOnlyProblemsMatrix");
    inline static const QString kFilterStringItem = QStringLiteral("filterStringField");
    inline static const QString kFlexibleSpaceItem = QStringLiteral("NSToolbarFlexibleSpaceItem");
    inline static const QString kShowHelpItem = QStringLiteral("showHelp");
    inline static const QString kActionsPopupItem = QStringLiteral("actionsPopup");
    inline static const QString kActionImageName = QStringLiteral("NSActionTemplate");
    static constexpr QSize kShowOnlyProblemsSize{100, 38};
    static constexpr QSize kFilterFieldSize{200, 22};
    static constexpr QSize kFilterFieldMinimumSize{100, 22};
    static constexpr QSize kFilterFieldMaximumSize{200, 60};
    static constexpr QSize kHelpButtonSize{25, 25};
    static constexpr QSize kActionsPopupSize{60, 25};

    // The document's inspector, made (a child of the document, not yet shown) on first use.
    // `documentResponder` is the document's end of the chain (undo, redo, save).
    static TQMediaInspector *inspectorForDocument(TQBasicMovieDocument &document, CommandResponder *documentResponder);
    // Where searches look; empty: the home folder and the removable media (tests and benchmarks
    // set their own).
    static void setSearchScopes(const QStringList &scopes);
    // The movie cache the posters come from; null: the shared one.
    static void setMovieCache(TQMovieCacheDB *cache);
    // Opens the help page at an anchor; null: the desktop's browser.
    static void setHelpOpener(std::function<bool(const QUrl &)> opener);

    explicit TQMediaInspector(TQBasicMovieDocument &document, QObject *parent = nullptr);
    ~TQMediaInspector() override;

    TQBasicMovieDocument *movieDocument() const;
    QString windowTitleForDocumentDisplayName(const QString &displayName) const override;
    // Through the window, so that relinks are undone with the document's edits.
    UndoManager *windowWillReturnUndoManager() const;

    ArrayController *mediaDataArrayController() const { return myMediaDataArrayController.get(); }
    ArrayController *searchResultsArrayController() const { return mySearchResultsArrayController.get(); }
    TableView *mediaTable() const { return myMediaTable; }
    QTableView *searchResultsTable() const { return mySearchResultsTable; }
    QToolBar *toolbar() const { return myToolbar; }
    // The replace panel while it runs (tests answer it).
    QFileDialog *replacePanel() const { return myReplacePanel; }
    int columnOf(const QString &identifier) const;

    // Filter -----------------------------------------------------------------------------------
    bool showOnlyProblems() const { return myShowOnlyProblems; }
    void setShowOnlyProblems(bool on);
    QString filterString() const { return myFilterString; }
    void setFilterString(const QString &text);
    // Every word of the filter string, lower-cased, a value of the predicate (never its text);
    // with neither problems nor words, none.
    Predicate filterPredicate() const;
    static QStringList filterWords(const QString &text);
    // Switches to all records when none has a problem.
    void checkIfNoProblems(QObject *sender = nullptr);

    // Commands ---------------------------------------------------------------------------------
    // The selected records; a sender that is a list (an array or a set of records) whose last
    // object is a media record searches those records instead.
    void searchForSelectedMedia(QObject *sender = nullptr);
    void searchForSelectedMedia(const QVariant &sender);
    // The records in order; one that has no conditions ends the search there.
    void searchForMedia(const std::vector<TQMediaData *> &records);
    void useSelectedSearchResult(QObject *sender = nullptr);
    void runReplacePanel(QObject *sender = nullptr);
    void revealSelectedMediaInFinder(QObject *sender = nullptr);
    void endSheetForSendersWindow(QObject *sender = nullptr);
    void actionButtonClicked(QObject *) {}
    void showHelp(QObject *sender = nullptr);
    void hideWindow(QObject *sender = nullptr);

    // Toolbar ----------------------------------------------------------------------------------
    QStringList toolbarDefaultItemIdentifiers() const;
    QStringList toolbarAllowedItemIdentifiers() const { return toolbarDefaultItemIdentifiers(); }
    // A new item for the identifier; null for one the inspector does not know.
    QAction *toolbarItemForItemIdentifier(const QString &identifier, QWidget *parent);

    const CommandTable &commandTable() const override;
    bool validateCommand(CommandItem &item) override;

protected:
    void windowDidLoad() override;
    void windowWillClose() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Set-up steps, in their order.
    bool findOutlets();
    void setUpTables();
    void createToolbar();
    void connectCommands();
    void observeDocument();

    std::vector<TQMediaData *> fetchMediaRecords() const;
    void refetchRecords();
    void rearrange();
    TQMediaData *lastSelectedRecord() const;
    TQMediaData *recordAtRow(int row) const;
    void showResultsOfSelectedRecord();
    void queryNotification(const Notification &notification);
    void stopAllQueries();
    void nameUndo(const QString &englishName);
    void relinkFromPanel(TQMediaData *record, const QList<QUrl> &urls);

    QPointer<TQBasicMovieDocument> myDocument;
    std::unique_ptr<ArrayController> myMediaDataArrayController;
    std::unique_ptr<ArrayController> mySearchResultsArrayController;
    std::unique_ptr<ArrayTableModel> myMediaTableModel;
    std::unique_ptr<ArrayTableModel> myResultsTableModel;
    std::unique_ptr<PosterCache> myPosterCache;
    std::unique_ptr<FunctionObserver> mySelectionObserver;
    std::unique_ptr<FunctionObserver> myResultsObserver;
    QPointer<TQMediaData> myObservedRecord;
    TQMovieOpenCheck myMovieOpenCheck;
    TableView *myMediaTable = nullptr;
    QTableView *mySearchResultsTable = nullptr;
    QToolBar *myToolbar = nullptr;
    QPointer<QFileDialog> myReplacePanel;
    bool myShowOnlyProblems = false;
    QString myFilterString;
};

} // namespace tq
