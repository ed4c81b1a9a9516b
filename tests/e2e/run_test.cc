// An ordinary run through the probe installer: where the workspace goes,
// what the installer script and the archive tool are handed, and what the
// user sees on the way.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "harness.h"
#include "texts.h"

namespace {

const std::string kScriptTail = "/VexilQuelto/INSTALL";

std::string workspace_of_script(const std::string &script)
{
	if (script.size() < kScriptTail.size() ||
	    script.compare(script.size() - kScriptTail.size(), kScriptTail.size(), kScriptTail) != 0)
		return std::string();
	return script.substr(0, script.size() - kScriptTail.size());
}

// The script ran as <base>/vorpane.XXXXXX/VexilQuelto/INSTALL, by that path,
// inside that workspace; *ws receives the workspace.
testing::AssertionResult ran_in_workspace(const Record &rec, const std::string &base, std::string *ws)
{
	std::vector<std::string> args = all_of(rec, "arg");
	if (args.empty())
		return testing::AssertionFailure() << "no arguments recorded";
	*ws = workspace_of_script(args[0]);
	testing::AssertionResult under = is_workspace_under(*ws, base);
	if (!under)
		return under;
	if (one_of(rec, "execfn") != args[0])
		return testing::AssertionFailure() << "executed " << one_of(rec, "execfn") << " as " << args[0];
	std::string cwd = real_path(base) + ws->substr(base.size());
	if (one_of(rec, "cwd") != cwd)
		return testing::AssertionFailure() << "ran in " << one_of(rec, "cwd") << ", not " << cwd;
	return testing::AssertionSuccess();
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

class ScriptContract : public E2e, public testing::WithParamInterface<const char *> {};

TEST_P(ScriptContract, ScriptGetsItsPathTheArgumentsAndTheWorkspace)
{
	Launch l = launch("probe_installer", GetParam());
	l.args = {"--install_path=/opt/a b", "--install_path=rel/dir", "--install_path=x=y", "--install_path=-h"};
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	const Texts &t = texts_for_lang(GetParam());
	EXPECT_EQ(o.out, extraction_line(t) + "probe: stdout\n");
	EXPECT_EQ(o.err, "probe: stderr\n");

	Record rec;
	ASSERT_TRUE(read_record(probe_out, &rec)) << "the installer script did not run";
	std::string ws;
	EXPECT_TRUE(ran_in_workspace(rec, tmp, &ws));
	std::vector<std::string> args = all_of(rec, "arg");
	ASSERT_EQ(args.size(), 6u);
	EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
	          (std::vector<std::string>{"--install_path=/opt/a b", "--install_path=rel/dir", "--install_path=x=y",
	                                    "--install_path=-h", "--lzma=" + start_dir}));
	EXPECT_EQ(sorted(all_of(rec, "env")), sorted(l.env));
	EXPECT_FALSE(exists(ws));
	EXPECT_TRUE(list_dir(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Lang, ScriptContract, testing::Values("de_DE.UTF-8", "C"),
	[](const testing::TestParamInfo<const char *> &info) {
		return std::string(info.param[0] == 'C' ? "latin1" : "utf8");
	});

class Hygiene : public E2e {};

TEST_F(Hygiene, ChildrenHoldOnlyTheirStandardDescriptors)
{
	Launch l = launch("probe_installer");
	use_recording_tar(l);
	l.extra_fds = {5, 1010};
	write_file(out + "/stdin", "");
	l.stdin_path = out + "/stdin";
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));

	Record tar, script;
	ASSERT_TRUE(read_record(tar_out, &tar)) << "no archive tool ran";
	ASSERT_TRUE(read_record(probe_out, &script)) << "the installer script did not run";
	const std::vector<std::string> standard = {"0", "1", "2"};
	EXPECT_EQ(all_of(tar, "fd"), standard);
	EXPECT_EQ(one_of(tar, "fd.0").compare(0, 5, "pipe:"), 0) << one_of(tar, "fd.0");
	EXPECT_EQ(one_of(tar, "fd.1"), "/dev/null");
	EXPECT_EQ(one_of(tar, "fd.2"), "/dev/null");
	EXPECT_EQ(all_of(tar, "arg"), (std::vector<std::string>{"tar", "-xf", "-"}));
	EXPECT_EQ(all_of(script, "fd"), standard);
	EXPECT_EQ(one_of(script, "fd.0"), real_path(l.stdin_path));
	EXPECT_EQ(one_of(script, "fd.1"), real_path(l.stdout_path));
	EXPECT_EQ(one_of(script, "fd.2"), real_path(l.stderr_path));
	EXPECT_EQ(one_of(tar, "cwd"), one_of(script, "cwd"));
}

TEST_F(Hygiene, ArchiveToolStartsAfterTheTenSecondPause)
{
	Launch l = launch("probe_installer");
	use_recording_tar(l);
	Started s = start_tracked(l);
	Outcome o = finish(l, s);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	Record tar;
	ASSERT_TRUE(read_record(tar_out, &tar)) << "no archive tool ran";
	long long waited = std::stoll(one_of(tar, "monotonic_ns")) - s.started_ns;
	EXPECT_GE(waited, 10000000000LL) << "the archive tool started after " << waited / 1000000 << " ms";
}

struct SignalCase {
	const char *name;
	std::vector<int> blocked;
	std::vector<int> ignored;
};

void PrintTo(const SignalCase &c, std::ostream *os)
{
	*os << c.name;
}

class SignalState : public E2e, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalState, ProgramsInheritTheMaskAndDefaultInterrupt)
{
	const SignalCase &c = GetParam();
	Launch l = launch("probe_installer");
	use_recording_tar(l);
	l.blocked = c.blocked;
	l.ignored = c.ignored;
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	std::vector<int> still_ignored;
	for (int sig : c.ignored)
		if (sig != SIGINT)
			still_ignored.push_back(sig);
	const unsigned long long sigint = signal_mask({SIGINT});
	for (const std::string &path : {tar_out, probe_out}) {
		Record rec;
		ASSERT_TRUE(read_record(path, &rec)) << path << " was not written";
		EXPECT_EQ(hex_value(one_of(rec, "SigBlk")), signal_mask(c.blocked)) << path;
		EXPECT_EQ(hex_value(one_of(rec, "SigIgn")), signal_mask(still_ignored)) << path;
		EXPECT_EQ(hex_value(one_of(rec, "SigCgt")) & sigint, 0u) << path << ": SIGINT is caught";
	}
	EXPECT_TRUE(list_dir(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Inherited, SignalState, testing::Values(
	SignalCase{"defaults", {}, {}},
	SignalCase{"blocked_usr1", {SIGUSR1}, {}},
	SignalCase{"pipe_ignored", {}, {SIGPIPE}},
	SignalCase{"blocked_and_ignored", {SIGUSR2, SIGTERM}, {SIGPIPE, SIGHUP}},
	SignalCase{"interrupt_ignored", {SIGUSR1}, {SIGINT}},
	SignalCase{"hangup_ignored", {}, {SIGHUP}},
	SignalCase{"termination_ignored", {SIGUSR1}, {SIGTERM}},
	// Ignored SIGCHLD must not cost the launcher its own waits.
	SignalCase{"child_ignored", {}, {SIGCHLD}},
	SignalCase{"child_and_pipe_ignored", {SIGUSR1}, {SIGCHLD, SIGPIPE}}),
	[](const testing::TestParamInfo<SignalCase> &info) { return std::string(info.param.name); });

// Standard descriptors that the caller closed, or whose reader has gone: the
// run installs all the same, is not ended by a signal, and cleans up.
struct DescriptorCase {
	const char *name;
	std::vector<int> closed;
	std::vector<int> dead_pipes;
	std::vector<int> ignored;
	// With the start directory gone the launcher warns on stderr and goes on.
	bool start_gone = false;
};

void PrintTo(const DescriptorCase &c, std::ostream *os)
{
	*os << c.name;
}

class StandardDescriptors : public E2e, public testing::WithParamInterface<DescriptorCase> {};

TEST_P(StandardDescriptors, RunInstallsAndCleansUp)
{
	const DescriptorCase &c = GetParam();
	Launch l = launch("probe_installer");
	use_recording_tar(l);
	l.closed = c.closed;
	l.dead_pipes = c.dead_pipes;
	l.ignored = c.ignored;
	l.remove_cwd = c.start_gone;
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));

	Record tar, script;
	ASSERT_TRUE(read_record(tar_out, &tar)) << "no archive tool ran";
	EXPECT_EQ(one_of(tar, "fd.0").compare(0, 5, "pipe:"), 0) << one_of(tar, "fd.0");
	ASSERT_TRUE(read_record(probe_out, &script)) << "the installer script did not run";
	EXPECT_EQ(all_of(script, "fd"), (std::vector<std::string>{"0", "1", "2"}));
	for (int fd : c.closed)
		EXPECT_EQ(one_of(script, "fd." + std::to_string(fd)), "/dev/null") << fd;
	for (const Record *rec : {&tar, &script})
		EXPECT_EQ(hex_value(one_of(*rec, "SigIgn")), signal_mask(c.ignored));
	EXPECT_TRUE(list_dir(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Caller, StandardDescriptors, testing::Values(
	DescriptorCase{"stdin_closed", {0}, {}, {}},
	DescriptorCase{"stdin_and_stdout_closed", {0, 1}, {}, {}},
	DescriptorCase{"stderr_closed", {2}, {}, {}},
	DescriptorCase{"all_closed", {0, 1, 2}, {}, {}},
	DescriptorCase{"stdout_reader_gone", {}, {1}, {}},
	DescriptorCase{"stderr_reader_gone", {}, {2}, {}},
	DescriptorCase{"stderr_reader_gone_before_a_warning", {}, {2}, {}, true},
	DescriptorCase{"stdout_reader_gone_pipe_ignored", {}, {1}, {SIGPIPE}}),
	[](const testing::TestParamInfo<DescriptorCase> &info) { return std::string(info.param.name); });

// Where the workspace goes for each kind of TMPDIR.
enum class TmpKind { Unset, Empty, RegularFile, Missing, LinkToDir, TrailingSlash, Private };

struct TmpCase {
	const char *name;
	TmpKind kind;
};

void PrintTo(const TmpCase &c, std::ostream *os)
{
	*os << c.name;
}

class TmpdirChoice : public E2e, public testing::WithParamInterface<TmpCase> {};

TEST_P(TmpdirChoice, WorkspaceGoesUnderTheBaseAndIsRemoved)
{
	Launch l = launch("probe_installer");
	std::string base;
	switch (GetParam().kind) {
	case TmpKind::Unset:
		env_unset(l.env, "TMPDIR");
		base = "/tmp";
		break;
	case TmpKind::Empty:
		env_set(l.env, "TMPDIR", "");
		base = "/tmp";
		break;
	case TmpKind::RegularFile:
		ASSERT_TRUE(write_file(tmp + "/file", "x"));
		env_set(l.env, "TMPDIR", tmp + "/file");
		base = "/tmp";
		break;
	case TmpKind::Missing:
		env_set(l.env, "TMPDIR", tmp + "/missing");
		base = "/tmp";
		break;
	case TmpKind::LinkToDir:
		ASSERT_EQ(mkdir((tmp + "/target").c_str(), 0755), 0);
		ASSERT_EQ(symlink((tmp + "/target").c_str(), (tmp + "/link").c_str()), 0);
		base = tmp + "/link";
		env_set(l.env, "TMPDIR", base);
		break;
	case TmpKind::TrailingSlash:
		env_set(l.env, "TMPDIR", tmp + "/");
		base = tmp + "/";
		break;
	case TmpKind::Private:
		base = tmp;
		break;
	}
	std::vector<std::string> before = sorted(list_dir(tmp));
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	EXPECT_EQ(o.err, "probe: stderr\n");
	Record rec;
	ASSERT_TRUE(read_record(probe_out, &rec)) << "the installer script did not run";
	std::string ws;
	EXPECT_TRUE(ran_in_workspace(rec, base, &ws));
	std::vector<std::string> args = all_of(rec, "arg");
	ASSERT_EQ(args.size(), 2u);
	EXPECT_EQ(args[1], "--lzma=" + start_dir);
	EXPECT_FALSE(exists(ws));
	EXPECT_EQ(sorted(list_dir(tmp)), before);
	EXPECT_TRUE(list_dir(tmp + "/target").empty());
	if (exists(ws))
		remove_all(ws);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TmpdirChoice, testing::Values(
	TmpCase{"unset", TmpKind::Unset},
	TmpCase{"empty", TmpKind::Empty},
	TmpCase{"regular_file", TmpKind::RegularFile},
	TmpCase{"missing", TmpKind::Missing},
	TmpCase{"link_to_directory", TmpKind::LinkToDir},
	TmpCase{"trailing_slash", TmpKind::TrailingSlash},
	TmpCase{"private_directory", TmpKind::Private}),
	[](const testing::TestParamInfo<TmpCase> &info) { return std::string(info.param.name); });

// A base directory in which the workspace cannot be made.
struct NoTempCase {
	const char *name;
	bool proc;  // else a directory without write permission
	const char *lang;
};

void PrintTo(const NoTempCase &c, std::ostream *os)
{
	*os << c.name;
}

class NoWorkspace : public E2e, public testing::WithParamInterface<NoTempCase> {};

TEST_P(NoWorkspace, SaysSoAndEndsWithStatusOne)
{
	const NoTempCase &c = GetParam();
	Launch l = launch("probe_installer", c.lang);
	if (c.proc) {
		env_set(l.env, "TMPDIR", "/proc");
	} else {
		// Root may write anywhere, so the run drops to nobody.
		std::string locked = tmp + "/locked";
		ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
		run_as_nobody(l);
		ASSERT_FALSE(HasFailure()) << "cannot set up a run as nobody";
		env_set(l.env, "TMPDIR", locked);
	}
	Outcome o = run(l, 20000);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 1));
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, no_temp_dir_line(texts_for_lang(c.lang)));
	EXPECT_FALSE(exists(probe_out));
	if (!c.proc) {
		EXPECT_TRUE(list_dir(tmp + "/locked").empty());
	}
}

INSTANTIATE_TEST_SUITE_P(Bases, NoWorkspace, testing::Values(
	NoTempCase{"proc_utf8", true, "de_DE.UTF-8"},
	NoTempCase{"proc_latin1", true, "C"},
	NoTempCase{"unwritable_utf8", false, "de_DE.UTF-8"},
	NoTempCase{"unwritable_latin1", false, "C"}),
	[](const testing::TestParamInfo<NoTempCase> &info) { return std::string(info.param.name); });

// A start directory that getcwd cannot report: the base directory stands in.
class LostStartDirectory : public E2e, public testing::WithParamInterface<bool> {};

TEST_P(LostStartDirectory, BaseDirectoryStandsIn)
{
	const bool tmpdir_set = GetParam();
	Launch l = launch("probe_installer");
	std::string base = tmp;
	if (!tmpdir_set) {
		env_unset(l.env, "TMPDIR");
		base = "/tmp";
	}
	l.remove_cwd = true;
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	EXPECT_EQ(o.err, no_cwd_line(utf8_texts(), base) + "probe: stderr\n");
	EXPECT_EQ(o.out, extraction_line(utf8_texts()) + "probe: stdout\n");
	Record rec;
	ASSERT_TRUE(read_record(probe_out, &rec)) << "the installer script did not run";
	std::string ws;
	EXPECT_TRUE(ran_in_workspace(rec, base, &ws));
	std::vector<std::string> args = all_of(rec, "arg");
	ASSERT_EQ(args.size(), 2u);
	EXPECT_EQ(args[1], "--lzma=" + base);
	EXPECT_FALSE(exists(ws));
	if (exists(ws))
		remove_all(ws);
	EXPECT_TRUE(list_dir(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Tmpdir, LostStartDirectory, testing::Bool(),
	[](const testing::TestParamInfo<bool> &info) { return std::string(info.param ? "private_base" : "tmp_base"); });

class ScriptStatus : public E2e {};

// 1 is also what a child that cannot start the script ends with.
TEST_F(ScriptStatus, FailingScriptStillEndsTheRunWithZero)
{
	for (const char *code : {"1", "7"}) {
		Launch l = launch("probe_installer");
		env_set(l.env, "VQ_PROBE_EXIT", code);
		Outcome o = run(l);
		ASSERT_TRUE(o.ended);
		EXPECT_TRUE(exited_with(o.status, 0)) << "script status " << code;
		EXPECT_EQ(o.err, "probe: stderr\n") << "script status " << code;
		EXPECT_TRUE(exists(probe_out));
		EXPECT_TRUE(list_dir(tmp).empty());
		unlink(probe_out.c_str());
	}
}

}  // namespace
