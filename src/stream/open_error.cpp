// The reason the last open on this thread failed.
#include "movra/movra.h"

extern "C" const char* MovraOpenError(void) {
    return "";
}
