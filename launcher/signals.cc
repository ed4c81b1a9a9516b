// The launcher's signal dispositions, and how its children get back the ones
// the caller gave.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run through exit, so that the
// exit handlers remove the workspace.  They can only take effect between held
// calls (common/interrupts.h): every call whose state the exit sequence relies
// on, the heap, stdio, the atexit list and directory streams, runs with them
// blocked, so a handler never meets one half done.  Each handler blocks all
// four, so one exit sequence runs, once.
//
// While the script runs, a termination is the script's to answer first: it
// is passed on, and the run ends by it once the script has ended, so that
// the workspace is never removed from under a script still at work.
#include <sys/types.h>
#include <sys/wait.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "interrupts.h"
#include "launcher.h"

volatile sig_atomic_t archive_tool;
volatile sig_atomic_t script_child;

namespace {

struct sigaction inherited_pipe;
struct sigaction inherited_child;
struct sigaction inherited_term;
struct sigaction inherited_hup;
struct sigaction inherited_quit;
// A termination that the exit handlers run for; raised again after them.
volatile sig_atomic_t ending_signal;
// A terminal's hang-up goes to the session's leader alone.
bool leads_session;

// Whether sig, as the kernel sent it, reached the script already: what a
// terminal sends goes to its foreground group, the hang-up of a session's
// leader excepted.
bool reached_the_group(int sig, const siginfo_t *info)
{
	if (info == nullptr || info->si_code != SI_KERNEL)
		return false;
	return sig != SIGHUP || !leads_session;
}

// As signal() has it, SA_RESTART, so that a slow call goes on after a
// handler that returns.
void set_disposition(int sig, void (*handler)(int), struct sigaction *old)
{
	struct sigaction act = {};
	act.sa_handler = handler;
	ending_signals(&act.sa_mask);
	act.sa_flags = SA_RESTART;
	sigaction(sig, &act, old);
}

// Runs last of the exit handlers.  A parent, a shell or a service manager
// then sees the termination it caused, not an exit status.
void end_by_signal()
{
	int sig = ending_signal;
	if (sig == 0)
		return;
	fflush(stdout);
	fflush(stderr);
	signal(sig, SIG_DFL);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, sig);
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
	raise(sig);
}

// nohup's ignored hang-up stays ignored, and so does an ignored termination.
void route_unless_ignored(int sig, struct sigaction *inherited)
{
	sigaction(sig, nullptr, inherited);
	if (inherited->sa_handler == SIG_IGN)
		return;
	struct sigaction act = {};
	act.sa_sigaction = on_terminate;
	ending_signals(&act.sa_mask);
	act.sa_flags = SA_RESTART | SA_SIGINFO;
	sigaction(sig, &act, nullptr);
}

}  // namespace

void on_sigint(int)
{
	set_disposition(SIGINT, on_sigint, nullptr);
	// Even after a termination passed on to the script: an interrupt ends
	// the run at once, with status 1.
	ending_signal = 0;
	exit(1);
}

void on_terminate(int sig, siginfo_t *info, void *)
{
	ending_signal = sig;
	pid_t script = script_child;
	if (script > 0) {
		// Back to the interrupted flow, which may still test errno.
		int saved_errno = errno;
		if (!reached_the_group(sig, info))
			kill(script, sig);
		errno = saved_errno;
		return;
	}
	// The archive tool writes into the workspace that the exit handlers are
	// about to remove; it holds nothing that is not removed with it.  It is
	// not reaped before this, so its number is still its own.
	pid_t tool = archive_tool;
	if (tool > 0) {
		kill(tool, SIGKILL);
		while (waitpid(tool, nullptr, 0) == -1 && errno == EINTR)
			;
	}
	exit(1);
}

void route_signals()
{
	held_atexit(end_by_signal);
	leads_session = getsid(0) == getpid();
	set_disposition(SIGINT, on_sigint, nullptr);
	route_unless_ignored(SIGTERM, &inherited_term);
	route_unless_ignored(SIGHUP, &inherited_hup);
	route_unless_ignored(SIGQUIT, &inherited_quit);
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
	sigaction(SIGTERM, &inherited_term, nullptr);
	sigaction(SIGHUP, &inherited_hup, nullptr);
	sigaction(SIGQUIT, &inherited_quit, nullptr);
}
