// Random access: MovraSeek and the memory it may keep.
#include "movra/movra.h"

extern "C" uint32_t MovraSeek(Movra* movra, uint32_t frame) {
    (void)movra;
    (void)frame;
    return 0;
}

extern "C" void MovraSetSeekBudget(Movra* movra, uint32_t bytes) {
    (void)movra;
    (void)bytes;
}
