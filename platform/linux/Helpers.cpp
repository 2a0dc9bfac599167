#include "CrashHandler.h"
#include "OfficeConvert.h"

namespace OfficeConvert {

int runHelper(int, char**)
{
    return 1;
}

} // namespace OfficeConvert

namespace CrashHandler {

void install()
{
}

} // namespace CrashHandler
