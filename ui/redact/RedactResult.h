#pragma once

#include "Redactor.h"

#include <QStringList>

// The lines that tell a person what applying redactions removed: the marks and pages, then each
// kind of content with a count above zero (pictures changed, removed whole and inline counted as
// one), the places outside the pages, then the engine's notes in order. Forms filtered are not
// told.
QStringList redactionResultLines(const Redactor::Report& report);
