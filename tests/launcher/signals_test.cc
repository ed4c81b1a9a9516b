// Which terminations the launcher passes on to the running script: all but
// those the terminal sent to the whole group already.
#include <sys/types.h>
#include <sys/wait.h>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helpers.h"
#include "launcher.h"

namespace {

struct ForwardCase {
	const char *name;
	int sig;
	int code;     // si_code as the sender gave it
	bool leader;  // the launcher leads its session
	bool passed_on;
};

void PrintTo(const ForwardCase &c, std::ostream *os)
{
	*os << c.name;
}

class PassOn : public testing::TestWithParam<ForwardCase> {};

TEST_P(PassOn, ATerminationReachesTheScriptOnce)
{
	const ForwardCase &c = GetParam();
	int status = in_child([&] {
		if (c.leader && setsid() == -1)
			return child_skip;
		route_signals();
		// The script stands in: whatever reaches it stays pending, and a
		// SIGUSR1 sent afterwards asks it whether the signal came first.
		sigset_t set;
		sigemptyset(&set);
		for (int s : { SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 })
			sigaddset(&set, s);
		if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
			return 2;
		pid_t script = fork();
		if (script == 0) {
			sigset_t usr1, pending;
			sigemptyset(&usr1);
			sigaddset(&usr1, SIGUSR1);
			if (sigwaitinfo(&usr1, nullptr) != SIGUSR1 || sigpending(&pending) != 0)
				_exit(2);
			_exit(sigismember(&pending, c.sig) ? 1 : 0);
		}
		if (script == -1)
			return 2;
		script_child = script;
		siginfo_t info = {};
		info.si_signo = c.sig;
		info.si_code = c.code;
		on_terminate(c.sig, &info, nullptr);
		kill(script, SIGUSR1);
		int st;
		if (waitpid(script, &st, 0) != script || !WIFEXITED(st) || WEXITSTATUS(st) > 1)
			return 2;
		return WEXITSTATUS(st) == (c.passed_on ? 1 : 0) ? 0 : 1;
	});
	if (status == child_skip)
		GTEST_SKIP() << "cannot lead a session of its own here";
	EXPECT_EQ(0, status) << (status == 1 ? (c.passed_on ? "not passed on" : "passed on") : "could not set up the case");
}

INSTANTIATE_TEST_SUITE_P(Senders, PassOn, testing::Values(
	ForwardCase{ "term_from_kill", SIGTERM, SI_USER, false, true },
	ForwardCase{ "term_from_the_kernel", SIGTERM, SI_KERNEL, false, false },
	ForwardCase{ "hangup_from_kill", SIGHUP, SI_USER, false, true },
	ForwardCase{ "hangup_from_the_terminal", SIGHUP, SI_KERNEL, false, false },
	ForwardCase{ "hangup_of_the_sessions_leader", SIGHUP, SI_KERNEL, true, true },
	ForwardCase{ "quit_from_kill", SIGQUIT, SI_USER, true, true },
	ForwardCase{ "quit_from_the_terminal", SIGQUIT, SI_KERNEL, true, false }),
	[](const testing::TestParamInfo<ForwardCase> &info) { return std::string(info.param.name); });

}  // namespace
