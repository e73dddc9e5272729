#pragma once
// A binary attribute value whose bytes are not held in memory: a file's (media read into a
// document as it is saved) or a value kept in a store file (read when used). The stores write
// it piece by piece, so large media go from their file into the store without being held, and
// once a store holds its bytes every copy of the value reads them from there.
//
// It converts to QByteArray (reading it whole), so that whoever asks a value for its bytes gets
// them; binarySize() tells the size without reading.
#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <mutex>

namespace tq {

class LazyBytes {
public:
    // Takes each piece in order; false stops the read.
    using Sink = std::function<bool(const char *data, qint64 size)>;
    // Where the bytes are.
    class Source {
    public:
        virtual ~Source();
        virtual qint64 size() const = 0;
        // Gives every byte to `sink` in pieces; false with `problem` when they cannot be read
        // as they were (gone, cut short, changed).
        virtual bool read(const Sink &sink, QString *problem) const = 0;
    };

    LazyBytes() = default;
    explicit LazyBytes(std::shared_ptr<const Source> source);
    // The file's bytes as they are now; the read fails when the file's size has changed since.
    static LazyBytes ofFile(const QString &path, qint64 size);

    bool isNull() const { return !myHolder; }
    qint64 size() const;
    bool read(const Sink &sink, QString *problem) const;
    // The whole value; empty when it cannot be read.
    QByteArray bytes() const;
    // Points every copy of the value at another place holding the same bytes (a store that
    // has just written them).
    void moveTo(std::shared_ptr<const Source> source) const;
    // Reads the bytes into memory, so that the place they were read from may change.
    void keepInMemory() const;

    friend bool operator==(const LazyBytes &a, const LazyBytes &b) { return a.myHolder == b.myHolder; }
    friend bool operator!=(const LazyBytes &a, const LazyBytes &b) { return !(a == b); }

private:
    struct Holder {
        mutable std::mutex mutex;
        std::shared_ptr<const Source> source;
    };
    std::shared_ptr<const Source> source() const;
    std::shared_ptr<Holder> myHolder;
};

// The lazy value a variant holds, or null.
const LazyBytes *lazyBytesOf(const QVariant &value);
// A binary value's size; a lazy value's without reading it.
qint64 binarySize(const QVariant &value);

} // namespace tq

Q_DECLARE_METATYPE(tq::LazyBytes)
