// Importing files into a scene: which kind a file is, the graphic made for each kind, and the
// keyframe added at the current time. Every imported file is outside input: it is checked
// before anything is inserted, and a graphic that cannot be made leaves the context as it was.
#include "Classes/model/TQScene.h"

#include "Classes/model/TQFileTypes.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQText.h"
#include "Classes/model/TQTextReaders.h"
#include "Classes/model/TQTimedValue.h"

#include "Platform/Base/Assert.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Base/UrlAdditions.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Media/Movie.h"
#include "Platform/Store/PersistentStore.h"

#include <QFileInfo>

#include <cmath>

namespace tq {

namespace {

// An image is scaled down only when it is wider than this many scene widths (and higher than
// the scene): a picture a few pixels wider than the scene is left as it is.
constexpr double kLargeImageWidthFactor = 1.01;
// A default scale closer to 1 than this sets no keyframe.
constexpr double kUnitScaleTolerance = 1e-7;
// A new keyframe steps past existing ones this close to its time, by this much each time.
constexpr double kNewKeyframeClearance = 0.01;
constexpr double kNewKeyframeStep = 1.0;

const QString kScaleKey = QStringLiteral("scale");
const QString kAttributedStringKey = QStringLiteral("attributedString");

enum class ImportKind { Image, Movie, Text };

Error importError(int code, const QString &description, const QString &path)
{
    return Error::withDescription(kTQImportErrorDomain, code, description, path);
}

void setError(Error *error, const Error &value)
{
    if (error)
        *error = value;
}

QString displayName(const QUrl &url)
{
    const QString name = url.fileName();
    return name.isEmpty() ? url.toDisplayString() : name;
}

// The kind of the file at `resolved`, the URL with its links resolved; none with the reason.
// Our own documents are recognised by their content before any type test, since an XML store
// is a kind of text.
std::optional<ImportKind> importKindOfFile(const QUrl &resolved, Error *error)
{
    TQRegisterLayerFileTypes();
    const QString path = resolved.toLocalFile();
    if (!PersistentStore::storeTypeOfFile(path).isEmpty()) {
        setError(error, importError(kTQImportDocumentFileError,
                                    QStringLiteral("\u201c%1\u201d is a Scenira document: open it instead of importing it.")
                                        .arg(displayName(resolved)), path));
        return std::nullopt;
    }
    const bool isPdf = conformsToUTI(resolved, kPDFTypeIdentifier);
    if (conformsToUTI(resolved, kImageTypeIdentifier) && !isPdf)
        return ImportKind::Image;
    if (conformsToUTI(resolved, kMovieTypeIdentifier) || isPdf)
        return ImportKind::Movie;
    if (conformsToUTI(resolved, kTextTypeIdentifier))
        return ImportKind::Text;
    setError(error, importError(kTQImportUnknownKindError,
                                QStringLiteral("\u201c%1\u201d is not a movie, sound, image, PDF or text file.").arg(displayName(resolved)),
                                path));
    return std::nullopt;
}

Error unreadableError(const QUrl &url, const QString &reason)
{
    return importError(kTQImportUnreadableFileError,
                       QStringLiteral("The file \u201c%1\u201d cannot be read: %2").arg(displayName(url), reason), url.toLocalFile());
}

// The kind of a URL that names an existing regular local file; none with the reason otherwise.
std::optional<ImportKind> importKindOfURL(const QUrl &url, Error *error)
{
    if (!url.isLocalFile()) {
        setError(error, importError(kTQImportNotALocalFileError,
                                    QStringLiteral("\u201c%1\u201d is not a local file.").arg(url.toDisplayString()), {}));
        return std::nullopt;
    }
    const QUrl resolved = urlByResolvingAliases(url);
    const QFileInfo info(resolved.toLocalFile());
    if (info.exists() && !info.isFile()) {
        // A folder, a pipe or a device: there, but nothing a graphic can be made of.
        setError(error, unreadableError(url, QStringLiteral("it is not a regular file")));
        return std::nullopt;
    }
    if (!info.isFile()) {
        setError(error, importError(kTQImportFileNotFoundError,
                                    QStringLiteral("The file \u201c%1\u201d cannot be found.").arg(displayName(url)), url.toLocalFile()));
        return std::nullopt;
    }
    return importKindOfFile(resolved, error);
}


// The name of an imported image or movie: the file name without its extension, looked up in
// the main strings table.
QString localizedBaseName(const QUrl &url)
{
    const QString file = url.fileName();
    const int dot = file.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? file.left(dot) : file;
    return localizedString(Bundle::main(), base, base);
}

// Objects inserted into a context as one step: undo registration is off while they are made;
// commit() registers one undo that takes them all out again, and without a commit they leave
// without a trace.
class InsertionStep {
public:
    explicit InsertionStep(ManagedObjectContext *context) : myContext(context), myLog(context) { myNoUndo.emplace(context); }
    ~InsertionStep()
    {
        myNoUndo.reset();
        if (!myCommitted)
            myContext->discardInsertedObjects(myLog.objects());
    }
    InsertionStep(const InsertionStep &) = delete;
    InsertionStep &operator=(const InsertionStep &) = delete;

    void commit()
    {
        myNoUndo.reset();
        myContext->registerUndoOfInsertion(myLog.objects());
        myCommitted = true;
    }

private:
    ManagedObjectContext *myContext;
    ManagedObjectContext::InsertionLog myLog;
    std::optional<ManagedObjectContext::UndoDisabler> myNoUndo;
    bool myCommitted = false;
};

} // namespace

int TQScene::dragOperationForURL(const QUrl &url) const
{
    if (!url.isLocalFile())
        return kTQDragOperationNone;
    const QUrl resolved = urlByResolvingAliases(url);
    if (!QFileInfo(resolved.toLocalFile()).isFile())
        return kTQDragOperationNone;
    return importKindOfFile(resolved, nullptr) ? kTQDragOperationCopy : kTQDragOperationNone;
}

TQGraphic *TQScene::importGraphicsFromURL(const QUrl &url, Error *error)
{
    return importGraphicsFromURLScaleLargeGraphics(url, true, error);
}

TQGraphic *TQScene::importGraphicsFromURLScaleLargeGraphics(const QUrl &url, bool scaleLargeGraphics, Error *error)
{
    ManagedObjectContext *context = managedObjectContext();
    if (!context) {
        setError(error, unreadableError(url, QStringLiteral("the scene belongs to no document")));
        return nullptr;
    }
    const std::optional<ImportKind> kind = importKindOfURL(url, error);
    if (!kind)
        return nullptr;

    InsertionStep step(context);
    TQGraphic *graphic = nullptr;
    try {
        switch (*kind) {
        case ImportKind::Image: {
            auto *image = qobject_cast<TQImage *>(context->insertNewObject(QStringLiteral("Image")));
            TQImageMediaData *media = TQImageMediaData::imageMediaDataWithURLString(url.toString(QUrl::FullyEncoded), context);
            if (!image || !media)
                break;
            image->setMediaData(media);
            const Image output = image->outputCIImage();
            const Rect extent = output.isNull() ? Rect() : output.extent();
            if (output.isNull() || extent.isEmpty() || extent.isInfinite()) {
                Error reason;
                readImageFile(url.toLocalFile(), &reason);
                setError(error, unreadableError(url, reason.isNull() ? QStringLiteral("it holds no picture") : reason.localizedDescription()));
                break;
            }
            Size scale = media->defaultImageScale();
            const double w = extent.width(), h = extent.height();
            const double sceneWidth = width(), sceneHeight = height();
            if (scaleLargeGraphics && w * scale.width > kLargeImageWidthFactor * sceneWidth && h * scale.height > sceneHeight)
                scale.width = scale.height = std::min(sceneWidth / w, sceneHeight / h);
            if (std::fabs(scale.width - 1) > kUnitScaleTolerance || std::fabs(scale.height - 1) > kUnitScaleTolerance)
                if (TQGraphicAttribute *attribute = image->graphicAttributeForKey(kScaleKey))
                    attribute->setValueAtTime(QVariant::fromValue(scale), image->startTime(), true);
            image->setUniqueNameFromName(localizedBaseName(url), this);
            graphic = image;
            break;
        }
        case ImportKind::Movie: {
            // Opened here, so that a damaged file is refused before it becomes a clip.
            Error reason;
            std::unique_ptr<Movie> movie = Movie::openFile(url.toLocalFile(), &reason);
            if (!movie) {
                setError(error, unreadableError(url, reason.localizedDescription()));
                break;
            }
            auto *clip = qobject_cast<TQMovieClip *>(context->insertNewObject(QStringLiteral("MovieClip")));
            TQMovieMediaData *media = TQMovieMediaData::movieMediaDataWithURLString(url.toString(QUrl::FullyEncoded), context);
            if (!clip || !media)
                break;
            clip->setMediaData(media);
            clip->setQtMovie(std::move(movie));
            clip->setUniqueNameFromName(localizedBaseName(url), this);
            graphic = clip;
            break;
        }
        case ImportKind::Text: {
            auto *text = qobject_cast<TQText *>(context->insertNewObject(QStringLiteral("Text")));
            if (!text)
                break;
            text->setUniqueNameFromName(url.fileName(), this);
            // A text that cannot be read (damaged, too large) still makes its graphic, which
            // then keeps the text every new one has.
            if (TQGraphicAttribute *attribute = text->graphicAttributeForKey(kAttributedStringKey)) {
                if (const std::optional<TQAttributedString> string = tqReadTextFile(url.toLocalFile()))
                    attribute->setCurrentValue(QVariant::fromValue(*string));
            }
            graphic = text;
            break;
        }
        }
    } catch (const std::exception &e) {
        graphic = nullptr;
        setError(error, unreadableError(url, QString::fromUtf8(e.what())));
    }
    if (!graphic) {
        if (error && error->isNull())
            *error = unreadableError(url, QStringLiteral("the document cannot hold it"));
        return nullptr;
    }
    step.commit();
    if (UndoManager *undo = context->undoManager())
        undo->setActionName(localizedString(Bundle::main(), QStringLiteral("Add Graphics")));
    return graphic;
}

TQTimedValue *TQScene::insertTimedValueForGraphicAttribute(TQGraphicAttribute *attribute)
{
    TQ_ASSERT_MSG(attribute != nullptr, QStringLiteral("Invalid parameter not satisfying: graphicAttribute != nil"));
    ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return nullptr;
    const TQGraphic *graphic = attribute->graphic();
    const double graphicStart = graphic ? graphic->startTime() : 0.0;
    double t = time() - graphicStart;
    TQTimedValue *closest = attribute->closestTimedValueAtTime(t + graphicStart);
    const auto isTaken = [&] { return closest && std::fabs(closest->attributeTime() - t) <= kNewKeyframeClearance; };
    // At most one step past each keyframe: where a second no longer changes the time, the
    // search would never end.
    for (size_t steps = attribute->timedValues().size(); isTaken() && steps > 0; --steps) {
        t += kNewKeyframeStep;
        closest = attribute->closestTimedValueAtTime(t + graphicStart);
    }
    if (isTaken())
        return nullptr;
    auto *timedValue = qobject_cast<TQTimedValue *>(context->insertNewObject(QStringLiteral("TimedValue")));
    if (!timedValue)
        return nullptr;
    QVariant value = attribute->valueAtTime(t + graphicStart);
    if (!value.isValid())
        value = attribute->defaultValue();
    timedValue->setAttributeTime(t);
    attribute->addTimedValuesObject(timedValue);
    timedValue->setValue(value);
    // Once on the attribute: an unattached keyframe reads every flag as unset.
    if (closest)
        timedValue->setInterpolates(closest->interpolates());
    return timedValue;
}

} // namespace tq
