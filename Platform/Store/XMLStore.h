#pragma once
// The XML store type. Internal to the store layer; use PersistentStore::open.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <scenira-store format="2" model="TQMovieDocument" modelVersion="1" uuid="..." next="42">
//    <metadata>
//     <entry key="TQIsSelfContained" type="integer" value="0"/>
//    </metadata>
//    <entity name="Scene">
//     <attribute name="width" type="Float"/>
//     <relationship name="audioMixer"/>
//    </entity>
//    <object _entity="Scene" _id="1" width="1280" audioMixer="2"/>
//   </scenira-store>
//
// The entity elements are the file's schema: the stored attributes (with their types) and to-one
// relationships of every entity that has objects. An object carries its values as XML
// attributes named like the properties; a property of the schema that an object lacks is nil,
// while an attribute the schema lacks was added to the model later and reads as its default.
// Model names start with a letter, so "_entity" and "_id" never collide with them.
// Numbers are written in the C locale; bytes, and strings that XML cannot carry, in base64
// (the XML attribute's name then ends in ".base64").
//
// The reader accepts only this structure (no document type declarations, no processing
// instructions but the XML declaration, no character data but whitespace) and checks every name,
// value and count before it is used.
#include "Platform/Store/PersistentStore.h"

#include <memory>
#include <vector>

namespace tq {

// The largest XML store file the reader accepts (and so the largest object in one).
qint64 xmlStoreFileSizeLimit();

class XMLStore final : public PersistentStore {
public:
    XMLStore(const QString &path, std::shared_ptr<const ManagedObjectModel> model);

    // Where the last write put a large binary value: its base64 text.
    struct Place {
        qint64 number;
        QString attribute;
        qint64 offset;
        qint64 length;
        qint64 size;   // of the bytes
    };
    // The file the last write made, held open so that the values in it stay readable.
    struct WrittenFile {
        explicit WrittenFile(int descriptor) : fd(descriptor) {}
        ~WrittenFile();
        int fd;
    };

    // Reads a store document against `model`, checking it whole; false with `problem` set.
    static bool parse(const QByteArray &bytes, const ManagedObjectModel &model, StoreSnapshot *snapshot,
                      QVariantMap *metadata, QUuid *identifier, qint64 *nextNumber, QString *problem,
                      bool *otherModel = nullptr);

protected:
    [[nodiscard]] bool readAll(StoreSnapshot *snapshot, Error *error) override;
    [[nodiscard]] bool write(const StoreChanges &changes, const QVariantMap &metadata, qint64 nextNumber, Error *error) override;
    [[nodiscard]] bool create(Error *error) override;
    [[nodiscard]] bool writeNew(std::vector<StoredObject> objects, const QVariantMap &metadata, qint64 nextNumber, Error *error) override;
    qint64 typeObjectSizeLimit() const override;
    bool writesWholeFile() const override { return true; }
    std::optional<FileState> confirmContent(const FileState &now, bool mayReopen) override;
    void adoptLazyValues(const std::vector<LazyValue> &values) override;

private:
    // The objects (and those the changes write) against the file's limits.
    [[nodiscard]] bool checkSizes(const std::vector<StoredObject> &objects, const StoreChanges *changes, const QVariantMap &metadata,
                    Error *error) const;
    // Writes aside and moves into place.
    [[nodiscard]] bool writeFile(const std::vector<StoredObject> &objects, const QVariantMap &metadata, qint64 nextNumber, Error *error);
    // Writes the document to `target` and syncs it; a failed write leaves no file there.
    [[nodiscard]] bool writeTo(const QString &target, const std::vector<StoredObject> &objects, const QVariantMap &metadata, qint64 nextNumber,
                 Error *error);

    std::vector<StoredObject> myObjects;   // what the file holds, ascending by number
    bool myLoaded = false;
    std::shared_ptr<const WrittenFile> myWrittenFile;
    std::vector<Place> myPlaces;
    QByteArray myDigest;          // of the file as last read or written
    QByteArray myWrittenDigest;   // of the side file the last write made
};

} // namespace tq
