// The hold of SIGINT, SIGTERM, SIGHUP and SIGQUIT: nesting, delivery at the outermost release, errno and the mask kept.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child.h"
#include "interrupts.h"

namespace {

volatile sig_atomic_t g_delivered;

void count(int)
{
	g_delivered = g_delivered + 1;
}

bool blocked(int sig)
{
	sigset_t now;
	sigprocmask(SIG_BLOCK, nullptr, &now);
	return sigismember(&now, sig) == 1;
}

void block(int sig)
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, sig);
	sigprocmask(SIG_BLOCK, &set, nullptr);
}

TEST(HoldSignals, EachIsDeliveredAtTheOutermostRelease)
{
	for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT }) {
		int status = in_child([sig] {
			signal(sig, count);
			hold_signals();
			hold_signals();
			raise(sig);
			raise(sig);
			if (g_delivered != 0 || !blocked(sig))
				return 1;
			release_signals();
			if (g_delivered != 0 || !blocked(sig))
				return 2;
			release_signals();
			if (g_delivered != 1 || blocked(sig))
				return 3;
			release_signals();
			return blocked(sig) ? 4 : 0;
		});
		EXPECT_EQ(0, status) << "signal " << sig;
	}
}

TEST(HoldSignals, KeepsErrnoAndTheMaskItFound)
{
	int status = in_child([] {
		block(SIGUSR1);
		errno = EBADF;
		hold_signals();
		if (errno != EBADF)
			return 1;
		errno = ECHILD;
		release_signals();
		if (errno != ECHILD)
			return 2;
		return blocked(SIGUSR1) && !blocked(SIGINT) ? 0 : 3;
	});
	EXPECT_EQ(0, status);
}

TEST(HoldSignals, ChildForkedInsideAHoldGetsTheMaskBackOnRelease)
{
	int status = in_child([] {
		block(SIGUSR2);
		hold_signals();
		int inner = in_child([] {
			release_signals();
			return blocked(SIGUSR2) && !blocked(SIGINT) ? 0 : 1;
		});
		release_signals();
		return inner;
	});
	EXPECT_EQ(0, status);
}

}  // namespace
