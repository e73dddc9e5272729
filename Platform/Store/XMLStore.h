#pragma once
// The XML store type. Internal to the store layer; use PersistentStore::open.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <scenira-store format="1" model="TQMovieDocument" modelVersion="1" uuid="..." next="42">
//     <metadata><entry key="TQIsSelfContained" type="integer">0</entry></metadata>
//     <object entity="Scene" id="1">
//       <attribute name="width" type="Float">1280</attribute>
//       <relationship name="audioMixer" idref="2"/>
//     </object>
//   </scenira-store>
//
// Numbers are written in the C locale; bytes, and strings that XML cannot carry, in base64.
#include "Platform/Store/PersistentStore.h"

#include <map>

class QIODevice;

namespace tq {

class XMLStore final : public PersistentStore {
public:
    XMLStore(const QString &path, std::shared_ptr<const ManagedObjectModel> model);

    // Reads a store document from `device` against `model` (the fuzz harness calls this).
    static bool parse(QIODevice *device, const ManagedObjectModel &model, StoreSnapshot *snapshot,
                      QVariantMap *metadata, QUuid *identifier, qint64 *nextNumber, QString *problem,
                      bool *otherModel = nullptr);

protected:
    bool readAll(StoreSnapshot *snapshot, Error *error) override;
    bool write(const StoreChanges &changes, const QVariantMap &metadata, qint64 nextNumber, Error *error) override;
    bool create(Error *error) override;

private:
    bool writeFile(const std::map<qint64, StoredObject> &objects, const QVariantMap &metadata, qint64 nextNumber, Error *error);

    std::map<qint64, StoredObject> myObjects;   // what the file holds
    bool myLoaded = false;
};

} // namespace tq
