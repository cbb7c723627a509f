// On Windows the plain reader serves; overlapped reads are a later step.
#include "search/reading.h"

namespace brelvanto {

std::unique_ptr<BatchReader> make_batch_reader() { return plain_batch_reader(); }

}  // namespace brelvanto
