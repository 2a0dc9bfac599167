#pragma once

// Office documents to PDF.
namespace OfficeConvert {

// The "--office-to-pdf" helper mode. Office itself cannot be driven on Linux (LibreOffice is run
// directly instead), so the mode does nothing and returns exit code 1.
int runHelper(int argc, char** argv);

} // namespace OfficeConvert
