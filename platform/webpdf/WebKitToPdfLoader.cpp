#include "WebKitToPdf.h"

#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace WebKitToPdf {

namespace {

// The helper's one line on standard error, and its exit code.
int fail(const char* reason)
{
    std::fprintf(stderr, "The web page helper couldn't be loaded: %s\n", reason ? reason : "unknown reason");
    return 1;
}

} // namespace

int runHelper(int argc, char** argv)
{
    // The module is looked for only beside the executable itself, as the kernel names it: never
    // through argv[0], the working folder or a search path that the environment could change.
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return fail("the program's own path is unknown");
    std::string path(self, size_t(length));
    path.erase(path.rfind('/') + 1);
    path += QM_WEBPDF_MODULE;

    // Never closed: the web engine's objects live until the process ends.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return fail(dlerror());
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(dlsym(module, kEntryPoint));
    if (!entry)
        return fail(dlerror());
    return entry(argc, argv);
}

} // namespace WebKitToPdf
