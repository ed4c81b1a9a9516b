// Interrupts as a terminal sends them, to the launcher's whole process group:
// during the pause, while unpacking, while the script runs, and again while
// the workspace is being removed. Each ends the run with status 1 and leaves
// no workspace.  And terminations and hang-ups sent to the launcher alone.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "harness.h"
#include "texts.h"

namespace {

// SIGINT to the whole group, as a terminal sends it; then wait for the launcher.
Outcome interrupt(const Launch &l, const Started &s)
{
	Outcome o;
	if (kill(-s.pid, SIGINT) != 0)
		return o;
	return finish(l, s, 30000);
}

// What every interrupted run shows right when the launcher has ended.
void expect_interrupted(const Outcome &o, const std::string &tmp)
{
	EXPECT_TRUE(o.ended) << "the launcher did not end on the interrupt";
	EXPECT_TRUE(exited_with(o.status, 1));
	EXPECT_TRUE(list_dir(tmp).empty()) << "the workspace is still there";
	EXPECT_EQ(o.out, extraction_line(utf8_texts()));
	EXPECT_EQ(o.err, "");
}

bool wait_for_file(const std::string &path)
{
	return wait_until([&] { return exists(path); }, 60000);
}

// Waits until the launcher holds a directory inside the workspace open, which
// it does only while it removes the workspace; false if it ended first.
bool wait_for_removal(pid_t launcher, const std::string &ws)
{
	bool removing = false;
	const std::string inside = ws + "/";
	wait_until([&] {
		for (const std::string &target : fd_targets(launcher))
			if (target.compare(0, inside.size(), inside) == 0)
				return removing = true;
		return has_ended(launcher);
	}, 20000);
	return removing;
}

// Runs brought to a phase: the waiting installer, whose script leaves a mark
// and then waits for the interrupt, and the slow installer while it unpacks.
class RunPhases : public E2e {
protected:
	// Once the real tar unpacks the slow installer's payload and has a good
	// part of it written.
	bool wait_for_unpacking(pid_t launcher)
	{
		const std::string tar = real_path(VQ_REAL_TAR);
		return wait_until([&] {
			for (pid_t kid : children_of(launcher))
				if (exe_of(kid) == tar) {
					std::string ws = workspace_in_tmp();
					return !ws.empty() && file_size(ws + "/VexilQuelto/bulk.dat") > (8LL << 20);
				}
			return false;
		}, 60000);
	}

	Launch waiting_launch()
	{
		Launch l = launch("waiting_installer");
		env_set(l.env, "VQ_MARK", out + "/mark");
		return l;
	}

	// Starts l and waits for the mark; callers wrap it in ASSERT_NO_FATAL_FAILURE.
	void start_script(const Launch &l, Started *s)
	{
		*s = start_tracked(l);
		ASSERT_GT(s->pid, 0);
		ASSERT_TRUE(wait_for_file(out + "/mark")) << "the script did not start";
	}
};

class PauseInterrupt : public E2e, public testing::WithParamInterface<bool> {};

TEST_P(PauseInterrupt, EndsBeforeAnyArchiveToolRuns)
{
	Launch l = launch("probe_installer");
	use_recording_tar(l);
	if (GetParam())
		l.ignored = {SIGINT};
	Started s = start_tracked(l);
	ASSERT_GT(s.pid, 0);
	pid_t child = wait_for_child(s.pid, 20000);
	ASSERT_NE(child, -1) << "the launcher forked no child";
	ASSERT_FALSE(exists(tar_out)) << "the archive tool ran without a pause";
	EXPECT_FALSE(workspace_in_tmp().empty());
	Outcome o = interrupt(l, s);
	expect_interrupted(o, tmp);
	// The child in its pause ends through the same handler; it comes to us once orphaned.
	int child_status;
	if (wait_exit(child, 20000, &child_status)) {
		EXPECT_TRUE(exited_with(child_status, 1)) << "the child in its pause";
	}
	EXPECT_TRUE(reap_descendants(20000));
	EXPECT_FALSE(exists(tar_out)) << "an archive tool ran after the interrupt";
	EXPECT_FALSE(exists(probe_out));
	EXPECT_TRUE(list_dir(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Inherited, PauseInterrupt, testing::Bool(),
	[](const testing::TestParamInfo<bool> &info) {
		return std::string(info.param ? "interrupt_ignored" : "interrupt_default");
	});

class UnpackInterrupt : public RunPhases {};

TEST_F(UnpackInterrupt, EndsWhileTheArchiveFlows)
{
	Launch l = launch("slow_installer");
	const std::string mark = out + "/mark";
	env_set(l.env, "VQ_MARK", mark);
	Started s = start_tracked(l);
	ASSERT_GT(s.pid, 0);
	ASSERT_TRUE(wait_for_unpacking(s.pid)) << "tar did not start unpacking";
	Outcome o = interrupt(l, s);
	expect_interrupted(o, tmp);
	EXPECT_TRUE(reap_descendants(20000));
	EXPECT_FALSE(exists(mark)) << "unpacking had ended before the interrupt: the payload is too small";
	EXPECT_TRUE(list_dir(tmp).empty());
}

TEST_F(UnpackInterrupt, SlowInstallerRunsToItsEnd)
{
	Launch l = launch("slow_installer");
	const std::string mark = out + "/mark";
	env_set(l.env, "VQ_MARK", mark);
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	EXPECT_TRUE(exists(mark));
	EXPECT_TRUE(list_dir(tmp).empty());
}

// The script either dies of the interrupt or outlives it; the launcher does
// not wait for it either way.
class ScriptInterrupt : public RunPhases, public testing::WithParamInterface<bool> {};

TEST_P(ScriptInterrupt, EndsAtOnceAndRemovesTheWorkspace)
{
	const bool script_survives = GetParam();
	Launch l = waiting_launch();
	if (script_survives)
		env_set(l.env, "VQ_IGNORE_INT", "1");
	Started s;
	ASSERT_NO_FATAL_FAILURE(start_script(l, &s));
	std::vector<pid_t> scripts = children_of(s.pid);
	ASSERT_EQ(scripts.size(), 1u);
	Outcome o = interrupt(l, s);
	expect_interrupted(o, tmp);
	if (script_survives) {
		EXPECT_FALSE(has_ended(scripts[0])) << "the script should have outlived the interrupt";
	}
}

INSTANTIATE_TEST_SUITE_P(Script, ScriptInterrupt, testing::Bool(),
	[](const testing::TestParamInfo<bool> &info) {
		return std::string(info.param ? "script_outlives_it" : "script_dies_of_it");
	});

class CleanupInterrupt : public RunPhases {};

TEST_F(CleanupInterrupt, SecondInterruptLetsTheRemovalFinish)
{
	Launch l = waiting_launch();
	Started s;
	ASSERT_NO_FATAL_FAILURE(start_script(l, &s));
	const std::string ws = real_path(workspace_in_tmp());
	ASSERT_FALSE(ws.empty());
	ASSERT_EQ(kill(-s.pid, SIGINT), 0);
	if (wait_for_removal(s.pid, ws))
		kill(-s.pid, SIGINT);
	else
		std::cerr << "note: the removal ended before a second interrupt could be sent\n";
	Outcome o = finish(l, s, 30000);
	expect_interrupted(o, tmp);
	EXPECT_FALSE(exists(ws));
}

// The launcher goes back to where it started before it removes the
// workspace; when that directory was gone at the start, to the base.
class RemovalDirectory : public RunPhases, public testing::WithParamInterface<bool> {};

TEST_P(RemovalDirectory, LauncherReturnsToTheStartDirectory)
{
	const bool start_lost = GetParam();
	Launch l = waiting_launch();
	l.remove_cwd = start_lost;
	Started s;
	ASSERT_NO_FATAL_FAILURE(start_script(l, &s));
	const std::string ws = real_path(workspace_in_tmp());
	ASSERT_FALSE(ws.empty());
	ASSERT_EQ(kill(-s.pid, SIGINT), 0);
	if (wait_for_removal(s.pid, ws)) {
		// Read once the removal is seen; a launcher that has ended meanwhile has no cwd to read.
		std::string cwd = real_path("/proc/" + std::to_string(s.pid) + "/cwd");
		if (!cwd.empty()) {
			EXPECT_EQ(cwd, real_path(start_lost ? tmp : start_dir));
		}
	} else {
		std::cerr << "note: the removal ended before the launcher's directory could be read\n";
	}
	Outcome o = finish(l, s, 30000);
	EXPECT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 1));
	EXPECT_TRUE(list_dir(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Start, RemovalDirectory, testing::Bool(),
	[](const testing::TestParamInfo<bool> &info) {
		return std::string(info.param ? "start_directory_lost" : "start_directory_kept");
	});

// SIGTERM, SIGHUP and SIGQUIT sent to the launcher alone, as a service
// manager, kill or timeout send them: the exit handlers remove the workspace
// and the launcher ends by that same signal.  In the pause and while
// unpacking it stops the archive tool first, so nothing goes on writing into
// the workspace; while the script runs it passes the signal on and waits.
enum class Phase { Pause, Unpack, Script };

struct EndingCase {
	const char *name;
	int sig;
	Phase phase;
};

void PrintTo(const EndingCase &c, std::ostream *os)
{
	*os << c.name;
}

class Termination : public RunPhases, public testing::WithParamInterface<EndingCase> {};

TEST_P(Termination, EndsByTheSignalAndLeavesNothing)
{
	const EndingCase &c = GetParam();
	const std::string mark = out + "/mark";
	Launch l;
	Started s;
	switch (c.phase) {
	case Phase::Pause:
		l = launch("probe_installer");
		use_recording_tar(l);
		s = start_tracked(l);
		ASSERT_GT(s.pid, 0);
		ASSERT_NE(wait_for_child(s.pid, 20000), -1) << "the launcher forked no child";
		break;
	case Phase::Unpack: {
		l = launch("slow_installer");
		env_set(l.env, "VQ_MARK", mark);
		s = start_tracked(l);
		ASSERT_GT(s.pid, 0);
		ASSERT_TRUE(wait_for_unpacking(s.pid)) << "tar did not start unpacking";
		break;
	}
	case Phase::Script:
		l = waiting_launch();
		ASSERT_NO_FATAL_FAILURE(start_script(l, &s));
		break;
	}
	// The archive-tool child, or the script.
	std::vector<pid_t> kids = children_of(s.pid);
	ASSERT_EQ(kids.size(), 1u);
	ASSERT_EQ(kill(s.pid, c.sig), 0);
	Outcome o = finish(l, s, 30000);
	ASSERT_TRUE(o.ended) << "the launcher did not end on the signal";
	EXPECT_TRUE(has_ended(kids[0])) << "the child outlived the launcher";
	EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == c.sig)
	    << "wait status " << std::hex << o.status;
	EXPECT_EQ(o.out, extraction_line(utf8_texts()));
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(list_dir(tmp).empty()) << "the workspace is still there";
	// Once the script has gone too, nothing is left.
	kill_group(s.pid);
	EXPECT_TRUE(reap_descendants(20000));
	EXPECT_TRUE(list_dir(tmp).empty());
	if (c.phase == Phase::Pause) {
		EXPECT_FALSE(exists(tar_out)) << "an archive tool ran after the signal";
		EXPECT_FALSE(exists(probe_out));
	}
	if (c.phase == Phase::Unpack) {
		EXPECT_FALSE(exists(mark)) << "unpacking had ended before the signal: the payload is too small";
	}
}

INSTANTIATE_TEST_SUITE_P(Alone, Termination, testing::Values(
	EndingCase{"term_in_pause", SIGTERM, Phase::Pause},
	EndingCase{"term_while_unpacking", SIGTERM, Phase::Unpack},
	EndingCase{"term_while_script_runs", SIGTERM, Phase::Script},
	EndingCase{"hangup_in_pause", SIGHUP, Phase::Pause},
	EndingCase{"hangup_while_unpacking", SIGHUP, Phase::Unpack},
	EndingCase{"hangup_while_script_runs", SIGHUP, Phase::Script},
	EndingCase{"quit_in_pause", SIGQUIT, Phase::Pause},
	EndingCase{"quit_while_unpacking", SIGQUIT, Phase::Unpack},
	EndingCase{"quit_while_script_runs", SIGQUIT, Phase::Script}),
	[](const testing::TestParamInfo<EndingCase> &info) { return std::string(info.param.name); });

// A script at work when the launcher alone is told to end: the signal is the
// script's to answer, and the workspace goes only once the script has ended.
enum class Answer { Dies, Traps, Ignores };

struct WorkCase {
	const char *name;
	int sig;
	Answer answer;
};

void PrintTo(const WorkCase &c, std::ostream *os)
{
	*os << c.name;
}

// Runs of the script that goes on writing into its workspace.
class WorkingScript : public RunPhases {
protected:
	// The working script, answering a termination as on_end says ("" ends it).
	Launch working_launch(const std::string &on_end)
	{
		Launch l = launch("working_installer");
		env_set(l.env, "VQ_MARK", out + "/mark");
		env_set(l.env, "VQ_GOT", got);
		env_set(l.env, "VQ_GO", go);
		env_set(l.env, "VQ_DONE", done);
		if (!on_end.empty())
			env_set(l.env, "VQ_ON_END", on_end);
		return l;
	}

	void SetUp() override
	{
		RunPhases::SetUp();
		got = out + "/got";
		go = out + "/go";
		done = out + "/done";
	}

	std::string got, go, done;
};

class ScriptAtWork : public WorkingScript, public testing::WithParamInterface<WorkCase> {};

TEST_P(ScriptAtWork, TheScriptAnswersFirstAndTheWorkspaceGoesAfterIt)
{
	const WorkCase &c = GetParam();
	const char *const on_end[] = { "", "trap", "ignore" };
	Launch l = working_launch(on_end[static_cast<int>(c.answer)]);
	Started s;
	ASSERT_NO_FATAL_FAILURE(start_script(l, &s));
	std::vector<pid_t> scripts = children_of(s.pid);
	ASSERT_EQ(scripts.size(), 1u);
	ASSERT_EQ(kill(s.pid, c.sig), 0);
	if (c.answer == Answer::Traps) {
		ASSERT_TRUE(wait_for_file(got)) << "the signal was not passed on to the script";
		EXPECT_FALSE(has_ended(s.pid)) << "the launcher did not wait for the script";
	}
	if (c.answer != Answer::Dies) {
		ASSERT_TRUE(write_file(go, ""));
	}
	Outcome o = finish(l, s, 30000);
	ASSERT_TRUE(o.ended) << "the launcher did not end";
	EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == c.sig)
	    << "wait status " << std::hex << o.status;
	EXPECT_TRUE(has_ended(scripts[0])) << "the script outlived the launcher";
	EXPECT_EQ(exists(done), c.answer != Answer::Dies) << "the script's work";
	if (c.answer == Answer::Traps) {
		EXPECT_EQ(read_file(got), "got\n") << "the signal was passed on more than once";
	}
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(list_dir(tmp).empty()) << "the workspace is still there";
}

INSTANTIATE_TEST_SUITE_P(Alone, ScriptAtWork, testing::Values(
	WorkCase{"term_ends_it", SIGTERM, Answer::Dies},
	WorkCase{"term_trapped", SIGTERM, Answer::Traps},
	WorkCase{"term_ignored", SIGTERM, Answer::Ignores},
	WorkCase{"hangup_ends_it", SIGHUP, Answer::Dies},
	WorkCase{"hangup_trapped", SIGHUP, Answer::Traps},
	WorkCase{"hangup_ignored", SIGHUP, Answer::Ignores},
	WorkCase{"quit_ends_it", SIGQUIT, Answer::Dies},
	WorkCase{"quit_trapped", SIGQUIT, Answer::Traps}),
	[](const testing::TestParamInfo<WorkCase> &info) { return std::string(info.param.name); });

// The launcher leads a session on a terminal of its own, the script at work:
// a quit typed there reaches the script from the terminal itself and is not
// sent again, while a hang-up, which the kernel gives the session's leader
// alone, is passed on.  Either way the launcher waits for the script.
enum class FromTerminal { Quit, Hangup };

class TerminalEnding : public WorkingScript, public testing::WithParamInterface<FromTerminal> {};

TEST_P(TerminalEnding, ReachesTheScriptOnceAndTheLauncherWaits)
{
	const bool quit = GetParam() == FromTerminal::Quit;
	int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
		GTEST_SKIP() << "no pseudo-terminal here";
	Launch l = working_launch("trap");
	l.terminal = ptsname(master);
	Started s;
	ASSERT_NO_FATAL_FAILURE(start_script(l, &s));
	if (quit) {
		struct termios t;
		ASSERT_EQ(tcgetattr(master, &t), 0);
		const char key = static_cast<char>(t.c_cc[VQUIT]);
		ASSERT_EQ(write(master, &key, 1), 1);
	} else {
		close(master);
		master = -1;
	}
	ASSERT_TRUE(wait_for_file(got)) << "the signal did not reach the script";
	EXPECT_FALSE(has_ended(s.pid)) << "the launcher did not wait for the script";
	ASSERT_TRUE(write_file(go, ""));
	Outcome o = finish(l, s, 30000);
	if (master != -1)
		close(master);
	ASSERT_TRUE(o.ended) << "the launcher did not end";
	const int sig = quit ? SIGQUIT : SIGHUP;
	EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == sig)
	    << "wait status " << std::hex << o.status;
	EXPECT_TRUE(exists(done)) << "the script's work";
	EXPECT_EQ(read_file(got), "got\n") << "the signal reached the script twice";
	EXPECT_TRUE(list_dir(tmp).empty()) << "the workspace is still there";
}

INSTANTIATE_TEST_SUITE_P(Typed, TerminalEnding, testing::Values(FromTerminal::Quit, FromTerminal::Hangup),
	[](const testing::TestParamInfo<FromTerminal> &info) {
		return std::string(info.param == FromTerminal::Quit ? "quit" : "hangup");
	});

// As under nohup: an ignored hang-up stays ignored, and so do an ignored
// termination and quit; the run installs.
class IgnoredEnding : public RunPhases, public testing::WithParamInterface<int> {};

TEST_P(IgnoredEnding, InheritedAsIgnoredIsIgnored)
{
	const int sig = GetParam();
	Launch l = launch("probe_installer");
	use_recording_tar(l);
	l.ignored = {sig};
	Started s = start_tracked(l);
	ASSERT_GT(s.pid, 0);
	ASSERT_NE(wait_for_child(s.pid, 20000), -1) << "the launcher forked no child";
	ASSERT_EQ(kill(s.pid, sig), 0);
	Outcome o = finish(l, s);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	EXPECT_TRUE(exists(probe_out)) << "the installer script did not run";
	EXPECT_TRUE(list_dir(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Inherited, IgnoredEnding, testing::Values(SIGHUP, SIGTERM, SIGQUIT),
	[](const testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
