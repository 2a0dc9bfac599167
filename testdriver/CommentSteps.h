#pragma once

#include <QString>

class MainWindow;

// The generic verbs of comment marks (GenericSteps.cpp lists them among the others):
//   "nexttext:" text   the next answer of a text question, "\n" standing for a line break
//   "color:" colour    the current tool's colour (QColor::fromString); fails for an invalid one
//   "stamp:" id        chooses a stamp of the tables by id; "stamp:custom:PATH" makes the picture
//                      a custom stamp through the stamp menu and chooses it
//   "annots"           lists the current document's comments, one "annot:" line each, then
//                      "annots: N"
//   "quick:" action    runs the quick bar's action of that name while the bar shows; else prints
//                      "quick bar: not shown" and fails
//   "quickshown"       prints "quick bar: shown" or "quick bar: hidden"
namespace TestDriver {

bool nextTextStep(MainWindow& w, const QString& text);
bool colorStep(MainWindow& w, const QString& name);
bool stampStep(MainWindow& w, const QString& id);
bool annotsStep(MainWindow& w, const QString&);
bool quickStep(MainWindow& w, const QString& action);
bool quickShownStep(MainWindow& w, const QString&);

} // namespace TestDriver
