// The SIMD decision as libmovra.so sees it: asked of the blitter library
// through its public MovraUseMMX, so that a program holds one decision
// however many movra libraries it loads. Built into the shared decoder
// library only; the static library uses the blitter's own function.
#include "blit/cpu.h"
#include "movra/movraplw.h"

namespace movra::blit {

uint32_t SimdLevel() { return MovraUseMMX(2) != 0 ? kLevelSimd : kLevelPlain; }

}  // namespace movra::blit
