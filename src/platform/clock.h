// The millisecond clock every timing decision reads, with a virtual clock
// that tests (and the headless backend) set and step.
#pragma once

#include <cstdint>

namespace movra::platform {

// Milliseconds of the system's monotonic clock (the multimedia clock),
// or the virtual clock's value while it is in use. Wraps at 2^32.
uint32_t TimeGetTime();

// Switch between the real clock and the virtual clock. The virtual clock
// only moves when told to (SetVirtualTime, StepVirtualTime, WaitUntil).
void UseVirtualClock(bool on);
bool VirtualClockInUse();
void SetVirtualTime(uint32_t ms);
void StepVirtualTime(uint32_t ms);

// Waits until at least ms milliseconds have passed since start (both in
// TimeGetTime units). On the virtual clock the time simply moves on.
void WaitUntil(uint32_t start, uint32_t ms);

}  // namespace movra::platform
