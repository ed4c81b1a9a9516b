// The SIGINT hold: nesting, delivery at the outermost release, errno and the mask kept.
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

TEST(HoldSigint, DeliveredAtTheOutermostRelease)
{
	int status = in_child([] {
		signal(SIGINT, count);
		hold_sigint();
		hold_sigint();
		raise(SIGINT);
		raise(SIGINT);
		if (g_delivered != 0 || !blocked(SIGINT))
			return 1;
		release_sigint();
		if (g_delivered != 0 || !blocked(SIGINT))
			return 2;
		release_sigint();
		if (g_delivered != 1 || blocked(SIGINT))
			return 3;
		release_sigint();
		return blocked(SIGINT) ? 4 : 0;
	});
	EXPECT_EQ(0, status);
}

TEST(HoldSigint, KeepsErrnoAndTheMaskItFound)
{
	int status = in_child([] {
		block(SIGUSR1);
		errno = EBADF;
		hold_sigint();
		if (errno != EBADF)
			return 1;
		errno = ECHILD;
		release_sigint();
		if (errno != ECHILD)
			return 2;
		return blocked(SIGUSR1) && !blocked(SIGINT) ? 0 : 3;
	});
	EXPECT_EQ(0, status);
}

TEST(HoldSigint, ChildForkedInsideAHoldGetsTheMaskBackOnRelease)
{
	int status = in_child([] {
		block(SIGUSR2);
		hold_sigint();
		int inner = in_child([] {
			release_sigint();
			return blocked(SIGUSR2) && !blocked(SIGINT) ? 0 : 1;
		});
		release_sigint();
		return inner;
	});
	EXPECT_EQ(0, status);
}

}  // namespace
