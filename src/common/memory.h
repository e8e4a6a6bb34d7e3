// The process's own heap.
#pragma once

namespace vormel {

// Gives the heap's free pages back to the system. malloc keeps what was freed for the next
// allocation; a program that waits for hours in the tray has no next allocation to keep it for.
void release_free_heap();

}  // namespace vormel
