// Arbitrary bytes as a TrueType file through the table readers: the licence and the names.
#include "FontFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // No copy: a read past the input is a read past the fuzzer's own buffer.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    FontFile::embeddingPermission(bytes);
    FontFile::postScriptName(bytes);
    FontFile::fullName(bytes);
    return 0;
}
