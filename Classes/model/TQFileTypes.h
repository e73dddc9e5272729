#pragma once
// The file type test of the base layer (conformsToUTI) falls back on the extensions that the
// media layer opens as movies and the image layer reads as images. The model links both
// layers, so it hands their lists over, once per process: the first document does it, and
// tools that test file types without a document call it themselves.
namespace tq {

void TQRegisterLayerFileTypes();

} // namespace tq
