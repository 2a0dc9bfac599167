#include "Isolated.h"

#include <cstdio>
#include <cstdlib>

void exitWith(const std::function<QString()>& body)
{
    const QString failure = body();
    if (!failure.isEmpty())
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
    std::fflush(stderr);
    // _Exit: the parent's QApplication teardown has no business in the child.
    std::_Exit(failure.isEmpty() ? 0 : 1);
}
