// The moc of the shared test item (its header has no source of its own otherwise).
#include "KitTestSupport.h"
