#pragma once

#include <QString>

class MainWindow;

// The generic verbs of printing (GenericSteps.cpp lists them among the others); both need a view:
//   "print:" options|output    prints the current document with the print dialog's options in
//                              its test syntax ("sizing=multiple&per=4&pages=1;3") on A4: to the
//                              PDF file `output`, or with "printer=NAME" to that printer, the job
//                              named after the tab. Prints "PRINTED<<N sheets, ok=0|1>>" with
//                              the dialog's sheet count on the fixed Letter area.
//   "printshot:" options|picture[|sheet[|printer]]
//                              a picture of the print dialog with these options, showing the
//                              side of paper of that index (from 0) and that printer when given
namespace TestDriver {

bool printStep(MainWindow& w, const QString& argument);
bool printShotStep(MainWindow& w, const QString& argument);

} // namespace TestDriver
