#pragma once

// Worker-side records of the engine, shared by its source files only.

#include "PdfEngine.h"

struct PdfEngine::OpenDoc {
    int id = 0;
    QString path;
    QByteArray password;
};
