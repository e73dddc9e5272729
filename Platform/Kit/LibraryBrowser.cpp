/*
 * Registered factories become pages with live file trees, and the pages turn the user's selection
 * into drags. `LibraryPanel` asks the registry for a page per media type and calls `reload()` on
 * each, which has the page's parsers build node trees. Choosing a tree item reaches
 * `setCurrentNode()`, which fills `ObjectModel`; a filter proxy sits between that model and the
 * view, so view rows must be mapped back before they index the objects. Painting a cell asks the
 * model for its picture, and this is what starts a thumbnail job, whose result returns through
 * `deliverThumbnail()`. The registry is guarded by its own mutex, while page, node and object
 * state is changed on the main thread only.
 */
#include "Platform/Kit/LibraryBrowser.h"

#include "Platform/Base/BackgroundWork.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Imaging/ImageAdditions.h"

#include <QAbstractListModel>
#include <QBoxLayout>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeDatabase>
#include <QSlider>
#include <QSortFilterProxyModel>
#include <QPainter>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <map>

namespace tq {

namespace {

// Icon sizes the "iconSize" setting spans, in pixels.
constexpr int kSmallestIconSide = 32;
constexpr int kLargestIconSide = 192;
// The slider holds whole numbers, so a position is divided by this to give the stored fraction: 50
// becomes 0.5.
constexpr int kIconSliderSteps = 100;
// Thumbnails are made at this side and scaled by the view.
constexpr double kThumbnailSide = 192;
// Room around a cell's picture and between the picture and its name, in pixels.
constexpr int kCellMargin = 4;
// Lines of the name under a picture.
constexpr int kCellNameLines = 2;
// The panel's size when it first shows; wide enough for every page's tab.
constexpr int kPanelWidth = 360;
constexpr int kPanelHeight = 520;

// `%1` takes the page's class name, so two pages that answer the same class name share one set of
// settings.
const QString kPageSettingsKeyFormat = QStringLiteral("LibraryPageSettings %1");
const QString kViewTypeSetting = QStringLiteral("viewType");
const QString kIconSizeSetting = QStringLiteral("iconSize");

// One mutex guards all three containers. Parsers sit in a vector to keep their registration order.
// The maps sort by key, so the order of the pages is kept apart in `mediaTypes`.
struct Registry {
    std::mutex lock;
    // Filled by page registration alone: a media type that has only parsers is not listed here.
    QStringList mediaTypes;
    std::map<QString, std::vector<std::pair<QString, LibraryRegistry::ParserFactory>>> parsers;
    std::map<QString, LibraryRegistry::PageFactory> pages;
};

// The local static is built on first use, so registration works even from another file's static
// initializers, whatever order those run in.
Registry &registry()
{
    static Registry theRegistry;
    return theRegistry;
}

// The caller must hold the lock. A type already listed keeps its first position, so replacing a
// page does not move its tab.
void noteMediaType(Registry &r, const QString &mediaType)
{
    if (!r.mediaTypes.contains(mediaType))
        r.mediaTypes.append(mediaType);
}

} // namespace

// Registry -------------------------------------------------------------------------------------

void LibraryRegistry::registerParserClass(const QString &mediaType, const QString &className, ParserFactory factory)
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    auto &list = r.parsers[mediaType];
    // A class name registered again for the same media type has its factory replaced in place. The
    // source keeps its position and does not show up twice.
    auto existing = std::find_if(list.begin(), list.end(), [&](const auto &entry) { return entry.first == className; });
    if (existing != list.end())
        existing->second = std::move(factory);
    else
        list.emplace_back(className, std::move(factory));
}

void LibraryRegistry::registerPageClass(const QString &mediaType, PageFactory factory)
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    noteMediaType(r, mediaType);
    r.pages[mediaType] = std::move(factory);
}

QStringList LibraryRegistry::mediaTypes()
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    return r.mediaTypes;
}

// The factories are copied under the lock and called after it is released. The mutex is not
// recursive, so a factory that used the registry while it was held would deadlock. Factories that
// return null are left out of the result.
QList<std::shared_ptr<LibraryParser>> LibraryRegistry::makeParsers(const QString &mediaType)
{
    std::vector<ParserFactory> factories;
    {
        Registry &r = registry();
        std::lock_guard guard(r.lock);
        auto found = r.parsers.find(mediaType);
        if (found != r.parsers.end())
            for (const auto &entry : found->second)
                factories.push_back(entry.second);
    }
    QList<std::shared_ptr<LibraryParser>> parsers;
    for (const auto &factory : factories)
        if (auto parser = factory())
            parsers.append(std::move(parser));
    return parsers;
}

// As with the parsers, the factory runs outside the lock. The result is null for an unregistered
// type.
LibraryPage *LibraryRegistry::makePage(const QString &mediaType)
{
    PageFactory factory;
    {
        Registry &r = registry();
        std::lock_guard guard(r.lock);
        auto found = r.pages.find(mediaType);
        if (found == r.pages.end())
            return nullptr;
        factory = found->second;
    }
    // Calling an empty `std::function` throws, so an empty factory is answered with null instead.
    return factory ? factory() : nullptr;
}

// Calling this again replaces the same entries instead of adding to them, because both the parser
// class name and the media type are already known.
void LibraryRegistry::registerBuiltInPages()
{
    struct BuiltIn {
        QString mediaType;
        QString displayName;
        QString pageClass;
        QStandardPaths::StandardLocation folder;
        QString mimePrefix;
    };
    const BuiltIn builtIns[] = {
        {kLibraryImageMediaType, QStringLiteral("Photos"), QStringLiteral("ImageLibraryPage"), QStandardPaths::PicturesLocation, QStringLiteral("image/")},
        {kLibraryMovieMediaType, QStringLiteral("Movies"), QStringLiteral("MovieLibraryPage"), QStandardPaths::MoviesLocation, QStringLiteral("video/")},
        {kLibrarySoundMediaType, QStringLiteral("Music"), QStringLiteral("SoundLibraryPage"), QStandardPaths::MusicLocation, QStringLiteral("audio/")},
    };
    for (const BuiltIn &page : builtIns) {
        // The folder is looked up once, at registration, and the parser factory keeps that path.
        const QString folder = QStandardPaths::writableLocation(page.folder);
        // Both lambdas copy `page`, because the array it refers to is gone when the factories run.
        registerParserClass(page.mediaType, QStringLiteral("FolderLibraryParser"), [page, folder] {
            return std::make_shared<FolderLibraryParser>(page.mediaType, folder, page.mimePrefix);
        });
        registerPageClass(page.mediaType, [page] { return new FileLibraryPage(page.mediaType, page.displayName, page.pageClass); });
    }
}

// The grid's model ------------------------------------------------------------------------------

class LibraryPage::ObjectModel : public QAbstractListModel {
public:
    explicit ObjectModel(LibraryPage *page) : QAbstractListModel(page), myPage(page) {}

    // A full reset makes the filter rebuild its rows and the view drop its selection, so no old
    // row number outlives the change of objects.
    void setObjects(QList<LibraryObjectPtr> objects)
    {
        beginResetModel();
        myObjects = std::move(objects);
        endResetModel();
    }
    const QList<LibraryObjectPtr> &objects() const { return myObjects; }

    // A thumbnail may arrive after the user has moved to another node. The object is then not in
    // the list, `indexOf` gives -1 and nothing is repainted, but the object still keeps its image
    // for later.
    void objectChanged(const LibraryObjectPtr &object)
    {
        const int row = int(myObjects.indexOf(object));
        if (row >= 0)
            emit dataChanged(index(row), index(row), {Qt::DecorationRole});
    }

    // The list is flat: a valid parent is itself an object and has no children.
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(myObjects.size()); }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= myObjects.size())
            return {};
        const LibraryObjectPtr &object = myObjects[index.row()];
        switch (role) {
        case Qt::DisplayRole:
            return object->name;
        case Qt::ToolTipRole:
            return object->metadataDescription.isEmpty() ? object->name : object->metadataDescription;
        case Qt::DecorationRole:
            // The first time an object shows, a worker makes its thumbnail.
            if (object->imageRepresentation.isNull()) {
                // The flag keeps repeated repaints from queuing the same work again. It stays set
                // when the worker returns a null image, so a file without a thumbnail is tried
                // once and then shows only its name.
                if (!object->thumbnailRequested)
                    myPage->requestThumbnail(object);
                return {};
            }
            return object->imageRepresentation;
        default:
            return {};
        }
    }

private:
    LibraryPage *myPage;
    QList<LibraryObjectPtr> myObjects;
};

// A cell of the icon grid: the picture at its own aspect ratio, centred in a square of the
// slider's size, the name under it. In list mode the ordinary row.
class LibraryCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Call this before `cellSize()`, which depends on the side set here.
    void setIconMode(bool iconMode, int side)
    {
        myIconMode = iconMode;
        mySide = side;
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!myIconMode)
            return QStyledItemDelegate::sizeHint(option, index);
        return cellSize(option.fontMetrics);
    }

    // The three margins of the height lie above the picture, between picture and name, and below
    // the name. With a side of 112 and a font height of 16, the cell is 120 wide and 112 + 12 + 32
    // = 156 high.
    QSize cellSize(const QFontMetrics &metrics) const
    {
        return {mySide + 2 * kCellMargin, mySide + 3 * kCellMargin + kCellNameLines * metrics.height()};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!myIconMode) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The view uses one painter for its cells, so the pen and render hint set below are undone
        // at the end.
        painter->save();
        const QRect cell = option.rect;
        const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (option.state & QStyle::State_Selected)
            painter->fillRect(cell, option.palette.brush(group, QPalette::Highlight));
        const QRect square(cell.left() + (cell.width() - mySide) / 2, cell.top() + kCellMargin, mySide, mySide);
        const QImage picture = index.data(Qt::DecorationRole).value<QImage>();
        if (!picture.isNull() && picture.width() > 0 && picture.height() > 0) {
            // A 192 by 128 picture in a 112 square becomes 112 by 74 and is moved down by (112 -
            // 74) / 2 = 19 pixels. Pictures smaller than the square are scaled up.
            const QSize fitted = picture.size().scaled(square.size(), Qt::KeepAspectRatio);
            const QRect target(square.left() + (square.width() - fitted.width()) / 2,
                               square.top() + (square.height() - fitted.height()) / 2, fitted.width(), fitted.height());
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(target, picture);
        }
        // `QRect::bottom()` is the last row inside the rectangle, so 1 is added to reach the first
        // row below the picture.
        const QRect nameRect(cell.left() + kCellMargin / 2, square.bottom() + 1 + kCellMargin,
                             cell.width() - kCellMargin, kCellNameLines * option.fontMetrics.height());
        painter->setPen(option.palette.color(group, option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                          : QPalette::Text));
        const QString name = index.data(Qt::DisplayRole).toString();
        // The name may use the width of both lines together: in a 120 pixel cell that is 2 * 116 =
        // 232 pixels. Cutting in the middle keeps the start of the name and the file's extension
        // visible.
        const QString elided = option.fontMetrics.elidedText(name, Qt::ElideMiddle, nameRect.width() * kCellNameLines);
        painter->drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, elided);
        painter->restore();
    }

private:
    bool myIconMode = true;
    int mySide = kSmallestIconSide;
};

// Replaces the view's own drag with the page's, so that what is dragged comes from the pasteboard
// the page fills and not from the model's data.
class LibraryPage::ObjectView : public QListView {
public:
    explicit ObjectView(LibraryPage *page) : QListView(page), myPage(page) {}

protected:
    void startDrag(Qt::DropActions) override { myPage->startDrag(); }

private:
    LibraryPage *myPage;
};

// The page -------------------------------------------------------------------------------------

LibraryPage::LibraryPage(QWidget *parent) : QWidget(parent), myPendingThumbnails(std::make_shared<int>(0))
{
    myNodeView = new QTreeWidget;
    myNodeView->setHeaderHidden(true);
    myNodeView->setObjectName(QStringLiteral("libraryNodeView"));

    myModel = new ObjectModel(this);
    myFilter = new QSortFilterProxyModel(this);
    myFilter->setSourceModel(myModel);
    myFilter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // The search matches the display role, which is the object's name; tooltips and descriptions
    // are not searched.
    myFilter->setFilterRole(Qt::DisplayRole);

    myObjectView = new ObjectView(this);
    myObjectView->setObjectName(QStringLiteral("libraryObjectView"));
    myObjectView->setModel(myFilter);
    myObjectView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    myObjectView->setDragEnabled(true);
    myObjectView->setDragDropMode(QAbstractItemView::DragOnly);
    // Lets the view measure one item and use that size for the rest, which holds because the
    // delegate gives icon cells a size that does not depend on the object.
    myObjectView->setUniformItemSizes(true);
    myObjectView->setResizeMode(QListView::Adjust);
    myObjectView->setWordWrap(true);
    // Setting a delegate does not hand over ownership, so the view is made its parent to have it
    // deleted.
    myCellDelegate = new LibraryCellDelegate(myObjectView);
    myObjectView->setItemDelegate(myCellDelegate);

    mySearchField = new QLineEdit;
    mySearchField->setObjectName(QStringLiteral("librarySearchField"));
    mySearchField->setPlaceholderText(localized(QStringLiteral("Search")));
    mySearchField->setClearButtonEnabled(true);
    connect(mySearchField, &QLineEdit::textChanged, this, [this](const QString &text) { setSearchString(text); });

    myCountLabel = new QLabel;
    myCountLabel->setObjectName(QStringLiteral("libraryCountLabel"));
    myIconSizeSlider = new QSlider(Qt::Horizontal);
    myIconSizeSlider->setObjectName(QStringLiteral("libraryIconSizeSlider"));
    myIconSizeSlider->setRange(0, kIconSliderSteps);
    myIconSizeSlider->setMaximumWidth(120);
    connect(myIconSizeSlider, &QSlider::valueChanged, this,
            [this](int value) { setPageSetting(kIconSizeSetting, double(value) / kIconSliderSteps); });

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(myNodeView);
    splitter->addWidget(myObjectView);
    splitter->setStretchFactor(1, 3);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(myCountLabel, 1);
    bottom->addWidget(myIconSizeSlider);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(mySearchField);
    layout->addWidget(splitter, 1);
    layout->addLayout(bottom);

    // The current item becomes null while the tree is being cleared. Ignoring that leaves the
    // shown node alone until `reload()` selects a new one.
    connect(myNodeView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (!item)
            return;
        // The pointer serves only as a lookup key and is not dereferenced. A key that is not in
        // the table gives a null node, which empties the grid.
        auto key = static_cast<const LibraryNode *>(item->data(0, Qt::UserRole).value<void *>());
        setCurrentNode(myNodesByItem.value(key));
    });
}

LibraryPage::~LibraryPage() = default;

void LibraryPage::reload()
{
    // Parsers are made on the first call and kept for later ones. Nodes and objects point to them
    // with raw pointers, and the search for an old root below compares those pointers.
    if (myParsers.isEmpty())
        myParsers = LibraryRegistry::makeParsers(mediaType());
    QList<LibraryNodePtr> roots;
    for (const auto &parser : myParsers) {
        LibraryNodePtr old;
        for (const auto &root : myRootNodes)
            if (root->parser == parser.get())
                old = root;
        Error error;
        // A parser that returns no node is left out of the tree while the others still show. Its
        // error is logged only when it has a description.
        if (LibraryNodePtr node = parser->nodeWithOldNode(old, &error))
            roots.append(node);
        else if (!error.localizedDescription().isEmpty())
            logWarning(QStringLiteral("Library: %1").arg(error.localizedDescription()));
    }
    myRootNodes = roots;
    myNodesByItem.clear();
    myNodeView->clear();
    for (const auto &root : myRootNodes)
        fillNodeTree(nullptr, root);
    myNodeView->expandToDepth(0);
    // Done here and not in the constructor, because the settings are found through the virtual
    // `pageClassName()`.
    applySettings();
    // Selecting the first item reaches `setCurrentNode()` through the tree's signal. An empty tree
    // sends no such signal, so the node is cleared directly.
    if (myNodeView->topLevelItemCount() > 0)
        myNodeView->setCurrentItem(myNodeView->topLevelItem(0));
    else
        setCurrentNode(nullptr);
}

void LibraryPage::fillNodeTree(QTreeWidgetItem *parent, const LibraryNodePtr &node)
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(myNodeView);
    item->setText(0, node->name);
    if (!node->icon.isNull())
        item->setIcon(0, QIcon(QPixmap::fromImage(node->icon)));
    // The item holds a plain pointer, and the table filled on the next line holds the shared
    // pointer that goes with it. Both are needed to get from a clicked item to its node.
    item->setData(0, Qt::UserRole, QVariant::fromValue<void *>(node.get()));
    myNodesByItem.insert(node.get(), node);
    for (const auto &child : node->subnodes)
        fillNodeTree(item, child);
}

// Changes the grid but not the selected tree item. The search text stays in force for the new
// node, and the count is updated last because it reads the filtered rows.
void LibraryPage::setCurrentNode(const LibraryNodePtr &node)
{
    myCurrentNode = node;
    myModel->setObjects(node ? node->objects : QList<LibraryObjectPtr>());
    updateCount();
}

// Position n in the result is row n of the view, which `startDrag()` and the pasteboard code rely
// on.
QList<LibraryObjectPtr> LibraryPage::arrangedObjects() const
{
    QList<LibraryObjectPtr> objects;
    for (int row = 0; row < myFilter->rowCount(); ++row)
        objects.append(myModel->objects().at(myFilter->mapToSource(myFilter->index(row, 0)).row()));
    return objects;
}

void LibraryPage::setSearchString(const QString &text)
{
    // Changing the field emits `textChanged`, which calls this method again. The texts are equal
    // by then, so the inner call does not set the field and the recursion ends.
    if (mySearchField->text() != text)
        mySearchField->setText(text);
    // A fixed string is matched literally, so a dot or an asterisk in the search has no special
    // meaning. An empty string lets every object through.
    myFilter->setFilterFixedString(text);
    updateCount();
}

QString LibraryPage::formatCount(const QString &format, int count)
{
    QString text = format;
    return text.replace(QLatin1String("%d"), QString::number(count));
}

QString LibraryPage::countText() const
{
    const int count = myFilter->rowCount();
    // Only exactly 1 takes the singular; zero gives "0 items" with the file pages' formats.
    return formatCount(count == 1 ? objectCountFormatSingular() : objectCountFormatPlural(), count);
}

void LibraryPage::updateCount() { myCountLabel->setText(countText()); }

int LibraryPage::pendingThumbnails() const { return *myPendingThumbnails; }

// Call on the main thread, which owns the flag and the counter changed here.
void LibraryPage::requestThumbnail(const LibraryObjectPtr &object)
{
    LibraryParser *parser = object->parser;
    // Finds the shared pointer behind the object's raw one, so that the parser stays alive until
    // the worker is done, even if the page is deleted first. An object whose parser is not one of
    // this page's is left alone.
    std::shared_ptr<LibraryParser> owner;
    for (const auto &candidate : myParsers)
        if (candidate.get() == parser)
            owner = candidate;
    if (!owner)
        return;
    object->thumbnailRequested = true;
    ++*myPendingThumbnails;
    // The worker reads a copy of the object's texts; the image comes back to the main thread,
    // to this page if it still exists.
    const LibraryObject snapshot = *object;
    QPointer<LibraryPage> page(this);
    // The counter is shared and not a plain member, so the job's copy stays valid after the page
    // is gone.
    std::shared_ptr<int> pending = myPendingThumbnails;
    // Capturing `object` keeps it alive if a reload drops its node while the worker is still busy.
    background::add(BackgroundWorkKind::Thumbnails, [owner, snapshot, object, page, pending](Operation &) {
        const QImage image = owner->thumbnailForObject(snapshot);
        background::deliver(page, [image, object, page, pending] {
            --*pending;
            page->deliverThumbnail(object, image);
        });
    });
}

// Also runs for a null image, so `thumbnailsDelivered` follows every delivery and not only the
// successful ones.
void LibraryPage::deliverThumbnail(const LibraryObjectPtr &object, const QImage &image)
{
    object->imageRepresentation = image;
    myModel->objectChanged(object);
    emit thumbnailsDelivered();
}

// The indexes are positions in `arrangedObjects()`, and those out of range are skipped: with three
// objects shown, {0, 5} writes one.
int LibraryPage::writeItemsAtIndexesToPasteboard(const QList<int> &indexes, Pasteboard &pasteboard)
{
    const QList<LibraryObjectPtr> arranged = arrangedObjects();
    QList<LibraryObjectPtr> objects;
    for (int index : indexes)
        if (index >= 0 && index < arranged.size())
            objects.append(arranged[index]);
    if (objects.isEmpty())
        return 0;
    if (myCurrentNode && myCurrentNode->parser) {
        const int written = myCurrentNode->parser->writeObjectsToPasteboard(objects, pasteboard);
        // Zero is an answer too and ends the matter; only a negative number passes the objects on
        // to be written as files.
        if (written >= 0)
            return written;
    }
    if (!writesLocalFilesToPasteboard())
        return 0;
    QStringList paths;
    // From here on `location` is taken as a file path, so a page whose objects are something else
    // must have its parser write them or turn local files off.
    for (const auto &object : objects)
        paths.append(object->location);
    if (!pasteboard.declareTypes({NSFilenamesPboardType}) || !pasteboard.setFilenames(paths))
        return 0;
    return int(paths.size());
}

void LibraryPage::startDrag()
{
    QList<int> rows;
    for (const QModelIndex &index : myObjectView->selectionModel()->selectedIndexes())
        rows.append(index.row());
    // Selected indexes need not come in row order; sorting makes the objects go out in the order
    // shown.
    std::sort(rows.begin(), rows.end());
    Pasteboard pasteboard;
    // Nothing written means there is no drag at all.
    if (writeItemsAtIndexesToPasteboard(rows, pasteboard) <= 0)
        return;
    auto *drag = new QDrag(myObjectView);
    drag->setMimeData(pasteboard.takeMimeData());
    // Only a single dragged object brings its picture, fitted into 64 by 64 pixels, and only if
    // its thumbnail has already arrived.
    if (rows.size() == 1) {
        const QImage thumbnail = arrangedObjects().value(rows.first())->imageRepresentation;
        if (!thumbnail.isNull())
            drag->setPixmap(QPixmap::fromImage(thumbnail.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    if (dragStarterForTests())
        dragStarterForTests()(drag);
    else
        drag->exec(Qt::CopyAction);
    // Deletion waits for the event loop, so the drag is still valid for whatever is finishing with
    // it when this method returns.
    drag->deleteLater();
}

// Returns a reference so that a test can assign to it. While it is empty, drags run for real.
std::function<void(QDrag *)> &LibraryPage::dragStarterForTests()
{
    static std::function<void(QDrag *)> starter;
    return starter;
}

// Settings --------------------------------------------------------------------------------------

void LibraryPage::registerDefaultPageSettings(const QString &pageClassName, const QVariantMap &settings)
{
    UserDefaults::standard().registerDefaults({{kPageSettingsKeyFormat.arg(pageClassName), settings}});
}

QVariantMap LibraryPage::pageSettings() const
{
    return UserDefaults::standard().dictionaryForKey(kPageSettingsKeyFormat.arg(pageClassName()));
}

void LibraryPage::setPageSetting(const QString &key, const QVariant &value)
{
    // All settings of a page live in one dictionary, so the whole map is read, changed and written
    // back; storing the new key alone would drop the others.
    QVariantMap settings = pageSettings();
    // An unchanged value causes neither a write nor a new layout.
    if (settings.value(key) == value)
        return;
    settings.insert(key, value);
    UserDefaults::standard().setObjectForKey(settings, kPageSettingsKeyFormat.arg(pageClassName()));
    applySettings();
}

void LibraryPage::applySettings()
{
    const QVariantMap settings = pageSettings();
    const bool list = settings.value(kViewTypeSetting).toInt() == 1;
    // The stored value is clamped because it may lie outside the slider's range. The side then
    // runs from 32 at 0 through 32 + 160 * 0.5 = 112 to 192 at 1.
    const double size = std::clamp(settings.value(kIconSizeSetting, 0.5).toDouble(), 0.0, 1.0);
    const int side = kSmallestIconSide + int((kLargestIconSide - kSmallestIconSide) * size);
    myObjectView->setViewMode(list ? QListView::ListMode : QListView::IconMode);
    myObjectView->setIconSize(list ? QSize(kSmallestIconSide, kSmallestIconSide) : QSize(side, side));
    // Must come before the grid size is set, since `cellSize()` uses the new side.
    myCellDelegate->setIconMode(!list, side);
    // The grid follows the slider both ways; without it the view keeps its largest cells.
    myObjectView->setGridSize(list ? QSize() : myCellDelegate->cellSize(myObjectView->fontMetrics()));
    // Static keeps cells in place; setting it turns dragging off, so dragging is turned on again
    // after it: objects leave the page only by being dragged out.
    myObjectView->setMovement(QListView::Static);
    myObjectView->setDragEnabled(true);
    myObjectView->setDragDropMode(QAbstractItemView::DragOnly);
    // Without the blocker, moving the slider would store its rounded position as the setting:
    // 0.333 would show as 33 and be saved as 0.33.
    const QSignalBlocker blocker(myIconSizeSlider);
    // Adding 0.5 rounds to the nearest step. 0.29 * 100 comes out just below 29 in floating point
    // and would otherwise be cut to 28.
    myIconSizeSlider->setValue(int(size * kIconSliderSteps + 0.5));
}

// Pages and sources of files --------------------------------------------------------------------

FileLibraryPage::FileLibraryPage(QString mediaType, QString displayName, QString pageClassName, QWidget *parent)
    : LibraryPage(parent), myMediaType(std::move(mediaType)), myDisplayName(localized(displayName)),
      myPageClassName(std::move(pageClassName))
{
}

// A null icon gives the tab its name only.
QImage FileLibraryPage::icon() const { return {}; }

FolderLibraryParser::FolderLibraryParser(QString mediaType, QString folder, QString mimePrefix)
    : LibraryParser(std::move(mediaType)), myFolder(std::move(folder)), myMimePrefix(std::move(mimePrefix))
{
}

// Reads the folder afresh each time and uses neither the old tree nor the error.
LibraryNodePtr FolderLibraryParser::nodeWithOldNode(const LibraryNodePtr &, Error *)
{
    // Passed by reference through the whole recursion, so the limit counts the files of all
    // folders together.
    int budget = kMaxObjects;
    LibraryNodePtr root = nodeForFolder(myFolder, 0, budget);
    if (!root) {
        // A folder that is missing or empty still shows as an empty source.
        root = std::make_shared<LibraryNode>();
        root->name = QFileInfo(myFolder).fileName();
        root->identifier = myFolder;
        root->parser = this;
        root->isLeaf = true;
    }
    return root;
}

LibraryNodePtr FolderLibraryParser::nodeForFolder(const QString &path, int depth, int &budget)
{
    const QDir dir(path);
    // An empty path must be caught first, because `QDir` takes it for the current directory and
    // would list that instead.
    if (path.isEmpty() || !dir.exists())
        return nullptr;
    auto node = std::make_shared<LibraryNode>();
    node->name = QFileInfo(path).fileName();
    node->identifier = dir.absolutePath();
    node->parser = this;
    node->groupType = depth == 0 ? 1 : 0;

    static const QMimeDatabase mimeTypes;
    // Leaving out symbolic links keeps a link to a parent folder from sending the walk in circles.
    // Files and folders come mixed, sorted by name without regard to case.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Readable,
                                                    QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        // Folders are entered as they come up in name order, so a large early one can use up the
        // budget and leave later entries out.
        if (budget <= 0)
            break;
        if (entry.isDir()) {
            // With a limit of 3, depths 0, 1 and 2 are read: files in root/a/b are found, but
            // root/a/b/c is not entered.
            if (depth + 1 < kMaxDepth)
                if (LibraryNodePtr child = nodeForFolder(entry.absoluteFilePath(), depth + 1, budget))
                    node->subnodes.append(child);
            continue;
        }
        // The type is judged by the file's extension alone, so no file is opened during the walk.
        // An unknown extension gives a general type that does not match the prefix.
        if (!mimeTypes.mimeTypeForFile(entry, QMimeDatabase::MatchExtension).name().startsWith(myMimePrefix))
            continue;
        auto object = std::make_shared<LibraryObject>();
        object->location = entry.absoluteFilePath();
        object->name = entry.fileName();
        object->parser = this;
        node->objects.append(object);
        --budget;
    }
    node->isLeaf = node->subnodes.isEmpty();
    // Must follow the loop, when the children are known. Since an empty folder returns null to its
    // parent, a whole branch without matching files disappears; the root is kept even when empty.
    if (depth > 0 && node->objects.isEmpty() && node->subnodes.isEmpty())
        return nullptr;
    return node;
}

// Runs on a worker thread and uses nothing but the object's location.
QImage FolderLibraryParser::thumbnailForObject(const LibraryObject &object)
{
    return thumbnailImageOfURL(QUrl::fromLocalFile(object.location), Size(kThumbnailSide, kThumbnailSide), false);
}

// The panel --------------------------------------------------------------------------------------

LibraryPanel::LibraryPanel(QWidget *parentWindow) : Panel(kPanelFloating | kPanelKeyNotMain, parentWindow)
{
    setWindowTitle(localized(QStringLiteral("Library")));
    myTabs = new QTabWidget;
    myTabs->setObjectName(QStringLiteral("libraryTabs"));
    // The pages are fixed here: a media type registered after the panel is made gets no tab in it.
    for (const QString &mediaType : LibraryRegistry::mediaTypes()) {
        LibraryPage *page = LibraryRegistry::makePage(mediaType);
        if (!page)
            continue;
        // The page is fully constructed by now, so its virtual methods answer as `reload()` needs.
        page->reload();
        // The tab widget owns the page once it is added, so the list holds guarded pointers that
        // turn null if a page is deleted.
        myPages.append(page);
        const QImage icon = page->icon();
        myTabs->addTab(page, icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(icon)), page->displayName());
    }
    // Every tab stays readable: the bar scrolls rather than cutting names, and the panel starts
    // wide enough for the whole bar.
    myTabs->tabBar()->setElideMode(Qt::ElideNone);
    myTabs->setUsesScrollButtons(true);
    // Measured after the tabs are added and eliding is off, so the hint covers the full names. A
    // bar of 420 pixels gives 428, which wins over the default 360.
    const int tabsWidth = myTabs->tabBar()->sizeHint().width() + 2 * kCellMargin;
    myTabs->resize(std::max(kPanelWidth, tabsWidth), kPanelHeight);
    setContentView(myTabs);
}

// Null when the type has no page here or its page has been deleted.
LibraryPage *LibraryPanel::pageForMediaType(const QString &mediaType) const
{
    for (const auto &page : myPages)
        if (page && page->mediaType() == mediaType)
            return page;
    return nullptr;
}

} // namespace tq
