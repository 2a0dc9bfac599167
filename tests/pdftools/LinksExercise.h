#pragma once

#include <cstddef>
#include <cstdint>

// Runs arbitrary bytes as a document through the link and outline writers: the links of its first
// pages read, rewritten and read again, links added and deleted, and the outline replaced by
// bookmarks that name old ones by path, and removed. A link rewritten in place must read back.
// Aborts when a check fails. Shared by the fuzzer and the regression test of what it found.
void exerciseLinks(const uint8_t* data, size_t size);
