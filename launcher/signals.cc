// The launcher's signal dispositions, and how its children get back the ones
// the caller gave.
//
// SIGINT ends the run through exit, so that the exit handlers remove the
// workspace.  It can only take effect between held calls (common/interrupts.h):
// every call whose state the exit sequence relies on, the heap, stdio, the
// atexit list and directory streams, runs with SIGINT blocked, so on_sigint
// never meets one half done.
#include <signal.h>
#include <stdlib.h>

#include "launcher.h"

namespace {

struct sigaction inherited_pipe;
struct sigaction inherited_child;

void set_disposition(int sig, void (*handler)(int), struct sigaction *old)
{
	struct sigaction act = {};
	act.sa_handler = handler;
	sigemptyset(&act.sa_mask);
	sigaction(sig, &act, old);
}

}  // namespace

void on_sigint(int)
{
	signal(SIGINT, on_sigint);
	exit(1);
}

void route_signals()
{
	signal(SIGINT, on_sigint);
	// A reader that has gone (of the pipe, of stdout or stderr) makes a write
	// fail; the default would end us before the exit handlers could run.
	set_disposition(SIGPIPE, SIG_IGN, &inherited_pipe);
	// Ignored, the kernel would reap our children before we wait for them.
	set_disposition(SIGCHLD, SIG_DFL, &inherited_child);
}

void restore_inherited_signals()
{
	sigaction(SIGPIPE, &inherited_pipe, nullptr);
	sigaction(SIGCHLD, &inherited_child, nullptr);
}
