#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input through the redaction marks and the find-and-redact search: the bytes as a PDF
// whose marks are read, to which a mark is added and whose marks are then applied, as an XMP
// packet that is scrubbed, and as the text of a page that is searched
// for a term and every pattern.
void exerciseRedaction(const uint8_t* data, size_t size);

// One fuzz input through the content filter: the bytes split at lines "%%" into content, a font
// dictionary (/F1), an embedded CMap (the /Encoding of /F1 and of a fixed vertical font /V), the
// content of a form /Fx that can draw itself, and the dictionary entries and data of a picture
// /Ix; the page can also draw fixed pictures with masks and forms nested 15 deep. The first byte
// picks the fonts' kind and whether the page draws the content or the form's content. The content is filtered under marks with a word list and
// again in removal mode (hidden text, crop box, a hidden layer). False when the filter wrote
// content that it cannot read back.
bool exerciseRedactFilter(const uint8_t* data, size_t size);
