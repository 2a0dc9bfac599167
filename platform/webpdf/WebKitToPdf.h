#pragma once

// Web pages and HTML files to PDF, in a helper process of the program's own executable:
//
//   quillmar --webkit-to-pdf <address or file> <out.pdf> <scripts 0|1> [letter|a4 [folder]]
//
// An "http://" or "https://" address (letter case as written) is loaded from the network, any other
// text as a "file:" URL or a file path. Scripts run only for exactly "1"; the paper is US Letter
// only for exactly "letter", else A4; 36-point margins. A local page reads local files from one
// folder only (the one that holds it, or `folder` when given) and scripts read none; a page from
// the network reads none. The process writes nothing to standard
// output and at most one line to standard error, and ends with 0 when the PDF was written, else 1.
// That line is the reason of a failure, or, with a PDF written, kScriptsOffAsRoot when scripts were
// asked for but the process runs as the superuser (the web engine's sandbox is off, so they stay off).
// A page kept from going on to another address (a local page may go to none) is not printed; nor is
// one that doesn't finish loading within 2 minutes (QUILLMAR_TEST_WEB_LOAD_SECONDS may shorten that
// for tests). A local page's scripts open no connection to any server.
//
// The helper lives in a module of its own beside the executable, loaded only in this mode, so that
// no other start pays for loading the web engine.
namespace WebKitToPdf {

// Called by the process entry before any application object exists; loads the module and returns
// its exit code (1, after one line on standard error, when the module can't be loaded).
int runHelper(int argc, char** argv);

// The module's one exported function, with runHelper's arguments and result.
constexpr const char* kEntryPoint = "qm_webkit_to_pdf";

// The note of a PDF written with page scripts turned off for the superuser.
constexpr const char* kScriptsOffAsRoot =
    "Page scripts were turned off because Quillmar runs as the administrator (root).";

} // namespace WebKitToPdf
