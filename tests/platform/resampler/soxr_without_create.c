/* A libsoxr that has every function the resampler calls but soxr_create: none of them is ever
   called, they only have to be found. */
void soxr_io_spec(void) {}
void soxr_quality_spec(void) {}
void soxr_runtime_spec(void) {}
void soxr_process(void) {}
void soxr_delete(void) {}
