// AVX2 forms. None yet pays: the 16-bit doubling and interlacing kernels
// are bound by their 256-entry colour look-ups, which AVX2 does no faster
// than SSE2 here (gathers ran at half the speed of single loads, and
// broadcast loads blended into place at the speed of the SSE2 form), and
// the smoothed kernels' 65536-entry look-ups gathered slower than plain
// loads. The level keeps the SSE2 forms until a kernel gains from it.
#include "blit/kernels.h"

namespace movra::blit {

void InitAvx2Kernels(KernelTable&) {}

}  // namespace movra::blit
