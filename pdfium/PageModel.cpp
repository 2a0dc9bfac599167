// The objects of a page as PDFium presents them, built from the content stream.

#include "Layer_p.h"

struct PageModel {
};

namespace Layer {

void destroyModel(LPage* page)
{
    delete page->model;
    page->model = nullptr;
}

} // namespace Layer
