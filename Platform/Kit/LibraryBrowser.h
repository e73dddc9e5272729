#pragma once
// The media library: a floating panel with one page per media type ("image", "movie",
// "sound", and whatever the application registers). Each page is fed by the parsers registered
// for its media type; a parser builds a tree of nodes holding browsable objects. A page shows
// the nodes as a tree and the current node's objects as an icon grid (or a list), searchable by
// name; thumbnails are made on worker threads when an object first shows. Objects are dragged
// out of the page as the page writes them to a pasteboard: the built-in pages as file names.
#include "Platform/Base/Error.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Kit/Pasteboard.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>

class QDrag;
class QLabel;
class QLineEdit;
class QListView;
class QSlider;
class QSortFilterProxyModel;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace tq {

class LibraryCellDelegate;
class LibraryParser;

// The built-in media types.
inline const QString kLibraryImageMediaType = QStringLiteral("image");
inline const QString kLibraryMovieMediaType = QStringLiteral("movie");
inline const QString kLibrarySoundMediaType = QStringLiteral("sound");

// One browsable thing. The parser that made it owns what `location` means (a file path, a
// filter name); the page only shows the name, the description and the thumbnail.
class LibraryObject {
public:
    QString location;
    QString name;
    QString metadataDescription;
    LibraryParser *parser = nullptr;

    // The thumbnail once a worker made it; null until then. Main thread only.
    QImage imageRepresentation;
    bool thumbnailRequested = false;
};
using LibraryObjectPtr = std::shared_ptr<LibraryObject>;

class LibraryNode;
using LibraryNodePtr = std::shared_ptr<LibraryNode>;

class LibraryNode {
public:
    QString name;
    QImage icon;
    QString identifier;
    LibraryParser *parser = nullptr;
    QList<LibraryNodePtr> subnodes;
    QList<LibraryObjectPtr> objects;
    bool isLeaf = false;
    // How the page groups the node among its siblings: 1 a library of its own, 0 a folder.
    int groupType = 1;
};

// A source of a page: builds its node tree and the thumbnails of its objects.
class LibraryParser {
public:
    explicit LibraryParser(QString mediaType) : myMediaType(std::move(mediaType)) {}
    virtual ~LibraryParser() = default;
    LibraryParser(const LibraryParser &) = delete;
    LibraryParser &operator=(const LibraryParser &) = delete;

    QString mediaType() const { return myMediaType; }

    // The parser's tree, built anew (the old node is the tree shown so far, or null). Never null.
    virtual LibraryNodePtr nodeWithOldNode(const LibraryNodePtr &oldNode, Error *error) = 0;
    // The object's thumbnail; called on a worker thread, so it reads only the object's texts.
    virtual QImage thumbnailForObject(const LibraryObject &object) = 0;
    virtual void loadMetadataForObject(LibraryObject &) {}

    // Writes objects of this parser's tree to a drag's pasteboard: the number written, or -1
    // to leave it to the page. Sources whose objects are no files on the page of files answer.
    virtual int writeObjectsToPasteboard(const QList<LibraryObjectPtr> &, Pasteboard &) { return -1; }

private:
    QString myMediaType;
};

class LibraryPage;

// Which parsers and which page serve a media type. Registration order is the panel's order.
class LibraryRegistry {
public:
    using ParserFactory = std::function<std::shared_ptr<LibraryParser>()>;
    using PageFactory = std::function<LibraryPage *()>;

    static void registerParserClass(const QString &mediaType, const QString &className, ParserFactory factory);
    static void registerPageClass(const QString &mediaType, PageFactory factory);
    static QStringList mediaTypes();
    static QList<std::shared_ptr<LibraryParser>> makeParsers(const QString &mediaType);
    static LibraryPage *makePage(const QString &mediaType);
    // The kit's own pages of files (image, movie, sound), each with a folder source.
    static void registerBuiltInPages();
};

// One page of the library: the node tree, the object grid, the search field, the count.
class LibraryPage : public QWidget {
    Q_OBJECT
public:
    explicit LibraryPage(QWidget *parent = nullptr);
    ~LibraryPage() override;

    virtual QString mediaType() const = 0;
    virtual QImage icon() const = 0;
    virtual QString displayName() const = 0;
    virtual QString objectCountFormatSingular() const = 0;
    virtual QString objectCountFormatPlural() const = 0;
    // The page's class name; its settings are kept under it.
    virtual QString pageClassName() const = 0;
    // Whether a drag carries the objects' files.
    virtual bool writesLocalFilesToPasteboard() const { return true; }
    // Writes the arranged objects at the indexes to a drag's pasteboard; the number written.
    // The default asks the current node's parser first, then writes file names.
    virtual int writeItemsAtIndexesToPasteboard(const QList<int> &indexes, Pasteboard &pasteboard);

    // Builds the trees of the page's parsers and shows the first node. Call once the page is
    // made (its virtual answers are not available in the constructor).
    void reload();

    // Page settings: "viewType" (0 icons, 1 list) and "iconSize" (0 to 1), kept in the user
    // defaults under the page's class; defaults registered once per class.
    static void registerDefaultPageSettings(const QString &pageClassName, const QVariantMap &settings);
    QVariantMap pageSettings() const;
    void setPageSetting(const QString &key, const QVariant &value);

    // What the page shows, for tests and for the page classes.
    QList<LibraryNodePtr> rootNodes() const { return myRootNodes; }
    LibraryNodePtr currentNode() const { return myCurrentNode; }
    void setCurrentNode(const LibraryNodePtr &node);
    // The current node's objects that pass the search, in the shown order.
    QList<LibraryObjectPtr> arrangedObjects() const;
    void setSearchString(const QString &text);
    QString countText() const;
    QListView *objectView() const { return myObjectView; }
    QTreeWidget *nodeView() const { return myNodeView; }
    // Thumbnails asked for and not yet delivered (tests wait on it).
    int pendingThumbnails() const;

    // Tests set this to see the drag a page starts instead of running it (a real drag grabs
    // the pointer and waits for the window system).
    static std::function<void(QDrag *)> &dragStarterForTests();

    // The text of "%d filter" and the like for a count.
    static QString formatCount(const QString &format, int count);

signals:
    void thumbnailsDelivered();

private:
    class ObjectModel;
    class ObjectView;
    friend class ObjectModel;
    friend class ObjectView;

    void requestThumbnail(const LibraryObjectPtr &object);
    void deliverThumbnail(const LibraryObjectPtr &object, const QImage &image);
    void applySettings();
    void updateCount();
    void fillNodeTree(QTreeWidgetItem *parent, const LibraryNodePtr &node);
    void startDrag();

    QList<std::shared_ptr<LibraryParser>> myParsers;
    QList<LibraryNodePtr> myRootNodes;
    QHash<const LibraryNode *, LibraryNodePtr> myNodesByItem;
    LibraryNodePtr myCurrentNode;
    QTreeWidget *myNodeView = nullptr;
    QListView *myObjectView = nullptr;
    QLineEdit *mySearchField = nullptr;
    QLabel *myCountLabel = nullptr;
    QSlider *myIconSizeSlider = nullptr;
    ObjectModel *myModel = nullptr;
    LibraryCellDelegate *myCellDelegate = nullptr;
    QSortFilterProxyModel *myFilter = nullptr;
    std::shared_ptr<int> myPendingThumbnails;   // shared with the workers' deliveries
};

// A page of files of one kind found below a folder of the user's (Pictures, Videos, Music).
class FileLibraryPage : public LibraryPage {
    Q_OBJECT
public:
    FileLibraryPage(QString mediaType, QString displayName, QString pageClassName, QWidget *parent = nullptr);
    QString mediaType() const override { return myMediaType; }
    QImage icon() const override;
    QString displayName() const override { return myDisplayName; }
    QString objectCountFormatSingular() const override { return QStringLiteral("%d item"); }
    QString objectCountFormatPlural() const override { return QStringLiteral("%d items"); }
    QString pageClassName() const override { return myPageClassName; }

private:
    QString myMediaType;
    QString myDisplayName;
    QString myPageClassName;
};

// The files of one kind below a folder: a node per folder that holds some, at most
// kMaxDepth folders deep and kMaxObjects files in all, links not followed.
class FolderLibraryParser : public LibraryParser {
public:
    static constexpr int kMaxDepth = 3;
    static constexpr int kMaxObjects = 5000;

    // `mimePrefix` is "image/", "video/" or "audio/".
    FolderLibraryParser(QString mediaType, QString folder, QString mimePrefix);
    LibraryNodePtr nodeWithOldNode(const LibraryNodePtr &oldNode, Error *error) override;
    QImage thumbnailForObject(const LibraryObject &object) override;

private:
    LibraryNodePtr nodeForFolder(const QString &path, int depth, int &budget);

    QString myFolder;
    QString myMimePrefix;
};

// The library panel: a floating panel with a tab per registered media type.
class LibraryPanel : public Panel {
    Q_OBJECT
public:
    explicit LibraryPanel(QWidget *parentWindow = nullptr);
    LibraryPage *pageForMediaType(const QString &mediaType) const;
    QTabWidget *tabs() const { return myTabs; }

private:
    QTabWidget *myTabs = nullptr;
    QList<QPointer<LibraryPage>> myPages;
};

} // namespace tq
