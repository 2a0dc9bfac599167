// libFuzzer entries for the comment-file readers, one program each (tests/engine/run-fuzzer
// SECONDS pdfvalue|fdf|xfdf builds and runs them); QM_COMMENT_FUZZER picks the reader.

#include "CommentExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#if QM_COMMENT_FUZZER == 1
    exercisePdfValues(data, size);
#elif QM_COMMENT_FUZZER == 2
    exerciseFdf(data, size);
#else
    exerciseXfdf(data, size);
#endif
    return 0;
}
