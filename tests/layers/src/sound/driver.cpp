// Reaches up into the stream layer: refused.
#include "platform/clock.h"
#include "stream/reader.h"
