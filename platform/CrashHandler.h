#pragma once

// Crash reporting. Linux keeps its own core dumps and journal entries: installing does nothing.
namespace CrashHandler {

void install();

} // namespace CrashHandler
