#pragma once
// Named points inside long file-system work (the switch of a repair's output
// set, the path-cache save) where a test can stop the process to check that
// the next run recovers. Without a hook the calls cost one atomic load.

namespace korvane {

using InterruptionHook = void (*)(const char* point);

// Sets the hook (nullptr removes it); returns the previous one.
InterruptionHook set_interruption_hook(InterruptionHook hook);
// Calls the hook, if any, with the point's name.
void interruption_point(const char* point);

}  // namespace korvane
