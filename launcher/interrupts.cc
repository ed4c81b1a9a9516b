#include "interrupts.h"

#include <signal.h>

namespace {

// Written only with SIGINT blocked or from the handler's own exit path, which
// never returns to the interrupted flow.
volatile sig_atomic_t g_depth;
sigset_t g_saved;

}  // namespace

void hold_sigint()
{
	if (g_depth++ == 0) {
		sigset_t set;
		sigemptyset(&set);
		sigaddset(&set, SIGINT);
		sigprocmask(SIG_BLOCK, &set, &g_saved);
	}
}

void release_sigint()
{
	if (g_depth > 0 && --g_depth == 0)
		sigprocmask(SIG_SETMASK, &g_saved, nullptr);
}
