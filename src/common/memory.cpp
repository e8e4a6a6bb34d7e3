#include "common/memory.h"

#include <malloc.h>

namespace vormel {

void release_free_heap() {
    malloc_trim(0);
}

}  // namespace vormel
