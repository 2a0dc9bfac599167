#pragma once

#include <QString>

// Small, stateless integrations with the operating system.
namespace Platform {

// The process-wide test-mode flag: set once at start, before any other thread runs.
void setTestMode(bool on);
bool testMode();

// A folder private to this process run (mode 0700, under the temporary folder), made on first
// use. Test mode keeps its data, settings and logs there instead of in a fixed shared name, so
// parallel runs never see each other and no other user can plant files in it.
QString testRunFolder();

} // namespace Platform
