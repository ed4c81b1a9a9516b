// SIGINT is held back around every call that the exit sequence must not
// interrupt (heap, stdio, directory streams, fork, atexit), so that an
// interrupt takes effect only between such calls.
#ifndef VQ_LAUNCHER_INTERRUPTS_H
#define VQ_LAUNCHER_INTERRUPTS_H

#include <stddef.h>

// Blocks SIGINT; calls nest, and only the outermost one changes the mask.
void hold_sigint();
// Undoes one hold_sigint(); the outermost one puts back the mask that was in
// force before, so a SIGINT that arrived meanwhile is delivered now.
void release_sigint();

// The heap calls, each held.
void *held_malloc(size_t size);
void *held_calloc(size_t n, size_t size);
void held_free(void *p);

#endif
