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

// Whether the file was downloaded from the internet: browsers record where a download came from
// in the extended attribute "user.xdg.origin.url". A file system without extended attributes
// marks nothing, so its files never count as downloaded.
bool isFromInternet(const QString& path);

// Whether the file lies inside the "Printed" subfolder of the data folder, where printed jobs are
// placed. Both are compared as canonical paths, so links and "..", and a relative path, cannot
// disguise either side; a missing file or folder never matches.
bool isPrintedJob(const QString& path);

} // namespace Platform
