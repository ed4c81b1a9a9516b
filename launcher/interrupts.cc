#include "interrupts.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>

namespace {

// Written only with SIGINT blocked or from the handler's own exit path, which
// never returns to the interrupted flow.
volatile sig_atomic_t g_depth;
sigset_t g_saved;

}  // namespace

// Both keep errno, so that a caller may test it after the call it guarded.
void hold_sigint()
{
	if (g_depth++ == 0) {
		int saved_errno = errno;
		sigset_t set;
		sigemptyset(&set);
		sigaddset(&set, SIGINT);
		sigprocmask(SIG_BLOCK, &set, &g_saved);
		errno = saved_errno;
	}
}

void release_sigint()
{
	if (g_depth > 0 && --g_depth == 0) {
		int saved_errno = errno;
		sigprocmask(SIG_SETMASK, &g_saved, nullptr);
		errno = saved_errno;
	}
}

void *held_malloc(size_t size)
{
	hold_sigint();
	void *p = malloc(size);
	release_sigint();
	return p;
}

void *held_calloc(size_t n, size_t size)
{
	hold_sigint();
	void *p = calloc(n, size);
	release_sigint();
	return p;
}

void held_free(void *p)
{
	hold_sigint();
	free(p);
	release_sigint();
}
