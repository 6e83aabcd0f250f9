// Only its own layer, the layers below, the public and system headers.
#include <vector>

#include "movra/movra.h"
#include "platform/clock.h"
#include "sound/ring.h"
