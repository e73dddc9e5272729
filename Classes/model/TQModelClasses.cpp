#include "Classes/model/TQAudioMixer.h"
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQScene.h"

namespace tq {

double TQChapterMarker::time() const
{
    return primitiveValueForKey(QStringLiteral("time")).toDouble();
}

QString TQChapterMarker::name() const
{
    return primitiveValueForKey(QStringLiteral("name")).toString();
}

namespace {
const TQRegisterModelClass<TQScene> registerScene("TQScene");
const TQRegisterModelClass<TQAudioMixer> registerAudioMixer("TQAudioMixer");
const TQRegisterModelClass<TQChapterMarker> registerChapterMarker("TQChapterMarker");
} // namespace

} // namespace tq
