// Counts the operator-new allocations of the calling thread (the test binary replaces the global
// allocation functions).
#pragma once

int allocations_on_this_thread();
