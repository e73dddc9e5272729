/*
 * Reads binary values on demand from a source, such as a file or a byte array, which all copies of
 * a value share through one mutex-guarded holder. A read takes the current source out of the
 * holder and then works without the lock, passing pieces to the caller's sink. Moving to another
 * source, or into memory, swaps it for all the copies at once. A converter registered at start-up
 * lets a variant holding such a value be asked for a QByteArray.
 */
#include "Platform/Store/LazyBytes.h"

#include <QFile>
#include <QFileInfo>

namespace tq {

namespace {

// Pieces of a read: large enough that system calls cost nothing next to the copying, small
// enough to stay in the cache.
constexpr qint64 kReadPieceBytes = qint64(4) << 20;

class FileSource final : public LazyBytes::Source {
public:
    FileSource(QString path, qint64 size) : myPath(std::move(path)), mySize(size) {}
    qint64 size() const override { return mySize; }
    bool read(const LazyBytes::Sink &sink, QString *problem) const override
    {
        QFile file(myPath);
        auto fail = [&](const QString &why) {
            if (problem)
                *problem = QStringLiteral("The file \"%1\" could not be read: %2").arg(QFileInfo(myPath).fileName(), why);
            return false;
        };
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return fail(file.errorString());
        // Checked before the first piece goes out, so a sink gets nothing from a file that already
        // differs from the size the value reports.
        if (file.size() != mySize)
            return fail(QStringLiteral("it changed while it was being saved"));
        QByteArray piece(qsizetype(std::min(kReadPieceBytes, std::max<qint64>(mySize, 1))), Qt::Uninitialized);
        qint64 done = 0;
        while (done < mySize) {
            const qint64 n = file.read(piece.data(), std::min<qint64>(piece.size(), mySize - done));
            if (n <= 0)
                return fail(n < 0 ? file.errorString() : QStringLiteral("it changed while it was being saved"));
            // A sink's refusal leaves `problem` as it was; only failures of the file fill it.
            if (!sink(piece.constData(), n))
                return false;
            done += n;
        }
        // A file that grew while it was read would be kept cut short.
        if (file.size() != mySize)
            return fail(QStringLiteral("it changed while it was being saved"));
        return true;
    }

private:
    QString myPath;
    qint64 mySize;
};

class MemorySource final : public LazyBytes::Source {
public:
    explicit MemorySource(QByteArray bytes) : myBytes(std::move(bytes)) {}
    qint64 size() const override { return myBytes.size(); }
    bool read(const LazyBytes::Sink &sink, QString *) const override
    {
        for (qint64 offset = 0; offset < myBytes.size(); offset += kReadPieceBytes)
            if (!sink(myBytes.constData() + offset, std::min(kReadPieceBytes, myBytes.size() - offset)))
                return false;
        return true;
    }

private:
    QByteArray myBytes;
};

const bool gRegistered = [] {
    QMetaType::registerConverter<LazyBytes, QByteArray>(&LazyBytes::bytes);
    return true;
}();

} // namespace

LazyBytes::Source::~Source() = default;

// A holder is made even for a null source, so such a value is not isNull() although its size is 0.
LazyBytes::LazyBytes(std::shared_ptr<const Source> source) : myHolder(std::make_shared<Holder>())
{
    myHolder->source = std::move(source);
}

LazyBytes LazyBytes::ofFile(const QString &path, qint64 size)
{
    return LazyBytes(std::make_shared<FileSource>(path, size));
}

std::shared_ptr<const LazyBytes::Source> LazyBytes::source() const
{
    if (!myHolder)
        return nullptr;
    // Copying the pointer under the lock keeps the source alive for the caller while moveTo()
    // replaces it in another thread.
    std::lock_guard lock(myHolder->mutex);
    return myHolder->source;
}

qint64 LazyBytes::size() const
{
    const std::shared_ptr<const Source> s = source();
    return s ? s->size() : 0;
}

bool LazyBytes::read(const Sink &sink, QString *problem) const
{
    const std::shared_ptr<const Source> s = source();
    // Having no source counts as an empty value: success, with the sink never called.
    return !s || s->read(sink, problem);
}

QByteArray LazyBytes::bytes() const
{
    QByteArray all;
    all.reserve(qsizetype(size()));
    const bool ok = read([&](const char *data, qint64 n) {
        all.append(data, qsizetype(n));
        return true;
    }, nullptr);
    // A failure midway drops the pieces already gathered, so the caller never gets part of a
    // value.
    return ok ? all : QByteArray();
}

void LazyBytes::moveTo(std::shared_ptr<const Source> source) const
{
    if (!myHolder)
        return;
    std::lock_guard lock(myHolder->mutex);
    // The old source may be destroyed here with the lock held, so its destructor must not call
    // back into this value: the mutex is not recursive.
    myHolder->source = std::move(source);
}

void LazyBytes::keepInMemory() const
{
    QByteArray all;
    all.reserve(qsizetype(size()));
    // The source is swapped only after a complete read; on failure the value keeps the old one.
    if (read([&](const char *data, qint64 n) {
            all.append(data, qsizetype(n));
            return true;
        }, nullptr))
        moveTo(std::make_shared<MemorySource>(std::move(all)));
}

const LazyBytes *lazyBytesOf(const QVariant &value)
{
    (void)gRegistered;
    // The pointer leads into `value` itself, so it must not outlive that variant.
    return value.metaType() == QMetaType::fromType<LazyBytes>() ? static_cast<const LazyBytes *>(value.constData()) : nullptr;
}

qint64 binarySize(const QVariant &value)
{
    if (const LazyBytes *lazy = lazyBytesOf(value))
        return lazy->size();
    return value.toByteArray().size();
}

} // namespace tq
