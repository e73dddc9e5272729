#pragma once
// A still image placed on a track. It heads its own effect chain and carries the offset,
// scale and angle attributes every placed graphic has; its pixels come with the media records.
#include "Classes/model/TQGraphic.h"

namespace tq {

class TQImage : public TQGraphic {
    Q_OBJECT
public:
    bool canBeFilterRootGraphic() const override { return true; }
    void awakeFromInsert() override;
};

} // namespace tq
