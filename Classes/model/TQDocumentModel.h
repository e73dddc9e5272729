#pragma once
// The document's data model, the resource "TQMovieDocument.momd" of the main bundle, read once.
#include "Platform/Store/Model.h"

namespace tq {

// The model; a missing or unreadable resource is an internal assertion ("Could not find
// TQMovieDocument.momd").
std::shared_ptr<const ManagedObjectModel> TQDocumentModel();

} // namespace tq
