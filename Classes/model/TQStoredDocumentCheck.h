#pragma once
// The movie document's own check of a stored graph, run by every store of the document model
// when it reads a file (PersistentStore::setStoredGraphCheck). The store checks its structure
// (types of the store's columns, references, entities); this checks what only the model's
// classes know, the stored values that cannot be what they claim:
//   - a time, duration, size, rate, layer or smoothness that is not a finite number;
//   - an attribute's type code that names no type, or a graphic with two attributes of one key;
//   - a keyframe whose stored form is not its attribute's type: a text that is not a number,
//     point, size, rect, vector, colour, transform or yes/no where the type keeps one, an archive
//     that does not read, a reference to a graphic where the type is no image;
//   - an attribute's default, the scene's background colour or a media's metadata that does not
//     read as what it stands for (image inputs keep no default at all).
// Values that are simply other values (a coordinate that became another number) look like any
// edit: without a checksum in the file nothing can tell them.
#include "Platform/Store/PersistentStore.h"

#include <QString>
#include <vector>

namespace tq {

// What is damaged, or an empty text.
QString TQStoredDocumentProblem(const ManagedObjectModel &model, const std::vector<StoredObject> &objects);

// Whether `text` is a keyframe text of `type` as the keyframes write it; true for types that
// keep no text of their own.
bool TQIsStoredTextOfType(int type, const QString &text);

} // namespace tq
