// Runs that cannot unpack: a damaged payload, a torn archive, an archive
// tool that fails or is missing; a script that cannot start. And what the
// workspace may hold at the end, and who else may touch it.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <unistd.h>

#include "child.h"
#include "harness.h"
#include "texts.h"

namespace {

enum class Tool { Real, FailsAtOnce, FailsAfterReading, Missing };

struct FailureCase {
	const char *name;
	const char *installer;
	Tool tool;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
	*os << c.name;
}

class UnpackFailure : public E2e, public testing::WithParamInterface<FailureCase> {};

TEST_P(UnpackFailure, EndsWithStatusOneSilentlyAndLeavesNothing)
{
	const FailureCase &c = GetParam();
	Launch l = launch(c.installer);
	switch (c.tool) {
	case Tool::Real:
		break;
	case Tool::FailsAtOnce:
		use_recording_tar(l, "fail");
		break;
	case Tool::FailsAfterReading:
		use_recording_tar(l, "drain-fail");
		break;
	case Tool::Missing: {
		std::string empty = root + "/empty-bin";
		ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
		env_set(l.env, "PATH", empty);
		break;
	}
	}
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 1));
	EXPECT_EQ(o.out, extraction_line(utf8_texts()));
	EXPECT_EQ(o.err, "");
	EXPECT_FALSE(exists(probe_out)) << "the installer script was started";
	EXPECT_TRUE(list_dir(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, UnpackFailure, testing::Values(
	FailureCase{"stream_cut_short", "damaged_installer", Tool::Real},
	FailureCase{"declared_size_beyond_archive", "overstated_installer", Tool::Real},
	FailureCase{"archive_torn", "torn_installer", Tool::Real},
	FailureCase{"tool_fails_without_reading", "probe_installer", Tool::FailsAtOnce},
	FailureCase{"tool_fails_after_reading", "probe_installer", Tool::FailsAfterReading},
	FailureCase{"tool_not_on_path", "probe_installer", Tool::Missing}),
	[](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

class WorkspaceRemoval : public E2e {
protected:
	// root/shared, which any user may write to and rename entries of.
	std::string make_shared_dir()
	{
		const std::string shared = root + "/shared";
		EXPECT_EQ(chmod(root.c_str(), 0755), 0);
		EXPECT_EQ(mkdir(shared.c_str(), 0777), 0);
		EXPECT_EQ(chmod(shared.c_str(), 0777), 0);
		return shared;
	}
	// Starts l and waits until the archive tool pauses; the one workspace's
	// name in base, or "" when the start went wrong.
	std::string start_until_paused(const Launch &l, const std::string &base, Started *s)
	{
		*s = start_tracked(l);
		if (s->pid <= 0 || wait_for_child(s->pid, 20000) == -1)
			return "";
		std::vector<std::string> names = list_dir(base);
		return names.size() == 1 ? names[0] : "";
	}

	// The run installs from the real workspace, now at cwd, through the
	// working directory, and the other user's script never runs.
	void expect_ours_ran_from(const Launch &l, const Started &s,
	    const std::string &theirs, const std::string &cwd)
	{
		Outcome o = finish(l, s);
		ASSERT_TRUE(o.ended);
		EXPECT_TRUE(exited_with(o.status, 0));
		EXPECT_FALSE(exists(theirs)) << "the other user's script ran";
		Record rec;
		ASSERT_TRUE(read_record(probe_out, &rec)) << "the installer script did not run";
		EXPECT_EQ(all_of(rec, "arg").front(), "./VexilQuelto/INSTALL");
		EXPECT_EQ(one_of(rec, "cwd"), cwd);
	}
};

// Runs fn as nobody, in a child; its result, or 2 when the switch failed.
template <class F>
int as_nobody(F fn)
{
	return in_child([&] {
		if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
			return 2;
		return fn();
	});
}

// The workspace that a failure line names as "<ws>/VexilQuelto/INSTALL".
std::string workspace_named_in(const std::string &err)
{
	const std::string head = "Befehl '", tail = "/VexilQuelto/INSTALL'";
	size_t end = err.find(tail);
	if (err.compare(0, head.size(), head) != 0 || end == std::string::npos)
		return std::string();
	return err.substr(head.size(), end - head.size());
}

// A script that cannot be started is a failed installation, told apart from
// a script that fails by itself.
struct StartCase {
	const char *name;
	const char *installer;
	bool noexec_tmpdir;
	bool ordinary_user;  // as nobody, when the tests run as root
};

void PrintTo(const StartCase &c, std::ostream *os)
{
	*os << c.name;
}

class ScriptStart : public E2e, public testing::WithParamInterface<StartCase> {
protected:
	void TearDown() override
	{
		if (mounted_)
			umount2(tmp.c_str(), MNT_DETACH);
		E2e::TearDown();
	}
	bool mounted_ = false;
};

TEST_P(ScriptStart, ScriptThatCannotStartEndsWithStatusOneAndSaysSo)
{
	const StartCase &c = GetParam();
	if (c.noexec_tmpdir) {
		if (geteuid() != 0 || mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOEXEC, "size=64m") != 0)
			GTEST_SKIP() << "cannot mount a noexec file system here (needs root)";
		mounted_ = true;
	}
	Launch l = launch(c.installer);
	if (c.ordinary_user) {
		run_as_nobody(l);
		ASSERT_FALSE(HasFailure()) << "cannot set up a run as nobody";
	}
	const std::string mark = out + "/mark";
	env_set(l.env, "VQ_MARK", mark);
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 1));
	EXPECT_EQ(o.out, extraction_line(utf8_texts()));
	const std::string ws = workspace_named_in(o.err);
	EXPECT_TRUE(is_workspace_under(ws, tmp)) << o.err;
	EXPECT_EQ(o.err, command_failed_line(utf8_texts(), ws + "/VexilQuelto/INSTALL"));
	EXPECT_FALSE(exists(mark));
	EXPECT_FALSE(exists(probe_out));
	EXPECT_TRUE(list_dir(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, ScriptStart, testing::Values(
	StartCase{"not_executable", "unstartable_installer", false, false},
	StartCase{"interpreter_missing", "nointerp_installer", false, false},
	StartCase{"machine_code_for_another_machine", "foreign_installer", false, false},
	// Its owner may execute it but not read it.
	StartCase{"unreadable_machine_code_for_another_machine", "sealed_foreign_installer", false, true},
	StartCase{"tmpdir_mounted_noexec", "probe_installer", true, false}),
	[](const testing::TestParamInfo<StartCase> &info) { return std::string(info.param.name); });

// A text script without an interpreter line is still read by the shell.
TEST_F(WorkspaceRemoval, ScriptWithoutInterpreterLineRunsUnderTheShell)
{
	Launch l = launch("plain_installer");
	const std::string mark = out + "/mark";
	env_set(l.env, "VQ_MARK", mark);
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	EXPECT_EQ(o.err, "");
	std::string started = read_file(mark);
	EXPECT_TRUE(is_workspace_under(started.substr(0, started.rfind("/VexilQuelto/INSTALL")), tmp)) << started;
	EXPECT_TRUE(list_dir(tmp).empty());
}

// A relative base is resolved from the start directory; the script, which
// runs inside the workspace, is reached from there.
TEST_F(WorkspaceRemoval, RelativeTmpdirStillRunsTheScriptAndLeavesNothingBehind)
{
	ASSERT_EQ(mkdir((start_dir + "/rel").c_str(), 0755), 0);
	Launch l = launch("probe_installer");
	env_set(l.env, "TMPDIR", "rel");
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	Record rec;
	ASSERT_TRUE(read_record(probe_out, &rec)) << "the installer script did not run";
	std::vector<std::string> args = all_of(rec, "arg");
	ASSERT_FALSE(args.empty());
	EXPECT_EQ(args[0], "./VexilQuelto/INSTALL");
	EXPECT_EQ(one_of(rec, "execfn"), args[0]);
	EXPECT_EQ(args.back(), "--lzma=" + real_path(start_dir));
	EXPECT_EQ(one_of(rec, "cwd").rfind(real_path(start_dir) + "/rel/vorpane.", 0), 0u) << one_of(rec, "cwd");
	EXPECT_TRUE(list_dir(start_dir + "/rel").empty());
	EXPECT_TRUE(list_dir(tmp).empty());
}

// Another user who may write in the base moves the workspace away while the
// archive tool pauses, and puts a link to a directory with a script of
// theirs in its place.  Nothing is followed: the payload goes into the real
// workspace, the script starts from there, the workspace is emptied where it
// was moved to, and the directory the link names is untouched.
TEST_F(WorkspaceRemoval, AWorkspaceSwappedForALinkByAnotherUserHarmsNothing)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to play a second user";
	const std::string shared = make_shared_dir(), victim = root + "/victim";
	ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
	ASSERT_EQ(mkdir((victim + "/sub").c_str(), 0755), 0);
	ASSERT_TRUE(write_file(victim + "/f", "precious\n"));
	ASSERT_TRUE(write_file(victim + "/sub/g", "x\n"));
	const std::string theirs = out + "/theirs-ran";
	ASSERT_EQ(mkdir((victim + "/VexilQuelto").c_str(), 0755), 0);
	ASSERT_TRUE(write_file(victim + "/VexilQuelto/INSTALL", "#!/bin/sh\n: >" + theirs + "\n"));
	ASSERT_EQ(chmod((victim + "/VexilQuelto/INSTALL").c_str(), 0755), 0);

	Launch l = launch("probe_installer");
	env_set(l.env, "TMPDIR", shared);
	Started s;
	const std::string name = start_until_paused(l, shared, &s);
	ASSERT_NE(name, "") << "no workspace while the archive tool pauses";
	const std::string ws = shared + "/" + name;
	int swapped = as_nobody([&] {
		if (rename(ws.c_str(), (ws + ".old").c_str()) != 0)
			return 3;
		return symlink(victim.c_str(), ws.c_str()) == 0 ? 0 : 4;
	});
	ASSERT_EQ(swapped, 0);
	ASSERT_NO_FATAL_FAILURE(expect_ours_ran_from(l, s, theirs, real_path(ws + ".old")));
	EXPECT_EQ(read_file(victim + "/f"), "precious\n");
	EXPECT_EQ(read_file(victim + "/sub/g"), "x\n");
	EXPECT_EQ(list_dir(victim).size(), 3u);
	EXPECT_TRUE(list_dir(ws + ".old").empty()) << "the payload was left in the moved workspace";
	struct stat st;
	ASSERT_EQ(lstat(ws.c_str(), &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// TMPDIR is root's own, but another user may rename it within its parent:
// they move it aside once the workspace is made and build the same path
// again, leading to a script of theirs.  The script is started through the
// workspace entered by descriptor, never by that path.
TEST_F(WorkspaceRemoval, AnAncestorRenamedByAnotherUserLeadsNowhere)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to play a second user";
	const std::string shared = make_shared_dir(), base = shared + "/tmp";
	ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
	const std::string theirs = shared + "/theirs-ran";

	Launch l = launch("probe_installer");
	env_set(l.env, "TMPDIR", base);
	Started s;
	const std::string name = start_until_paused(l, base, &s);
	ASSERT_NE(name, "") << "no workspace while the archive tool pauses";
	const std::string planted = base + "/" + name + "/VexilQuelto";
	int swapped = as_nobody([&] {
		if (rename(base.c_str(), (base + ".old").c_str()) != 0)
			return 3;
		if (system(("mkdir -p '" + planted + "'").c_str()) != 0)
			return 4;
		if (!write_file(planted + "/INSTALL", "#!/bin/sh\n: >" + theirs + "\n"))
			return 5;
		return chmod((planted + "/INSTALL").c_str(), 0755) == 0 ? 0 : 6;
	});
	ASSERT_EQ(swapped, 0);
	ASSERT_NO_FATAL_FAILURE(expect_ours_ran_from(l, s, theirs,
	    real_path(shared) + "/tmp.old/" + name));
	EXPECT_TRUE(list_dir(base + ".old").empty()) << "the moved workspace was left behind";
	EXPECT_TRUE(exists(planted + "/INSTALL")) << "the other user's tree is not ours to remove";
}

// Entries of a directory that may lie deeper than any path reaches, through
// a descriptor; -1 when it cannot be opened.
long entries_at(const std::string &top, const std::vector<std::string> &steps)
{
	int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
	for (const std::string &step : steps) {
		if (fd == -1)
			return -1;
		int next = openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY);
		close(fd);
		fd = next;
	}
	DIR *d = fd == -1 ? nullptr : fdopendir(fd);
	if (d == nullptr)
		return -1;
	long n = 0;
	while (dirent *e = readdir(d))
		n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
	closedir(d);
	return n;
}

// The start directory is too deep for its name to be read, and the base is
// relative to it: the launcher warns and goes on, and the workspace is still
// removed once the script has run inside it.
TEST_F(WorkspaceRemoval, RelativeTmpdirUnderAStartDirectoryTooDeepToName)
{
	const std::string level(200, 'c');
	std::vector<std::string> steps(22, level);
	std::string deep = start_dir;
	int fd = open(start_dir.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_NE(fd, -1);
	for (const std::string &step : steps) {
		ASSERT_EQ(mkdirat(fd, step.c_str(), 0755), 0);
		int next = openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY);
		close(fd);
		ASSERT_NE(next, -1);
		fd = next;
		deep += "/" + step;
	}
	ASSERT_EQ(mkdirat(fd, "rt", 0755), 0);
	close(fd);
	ASSERT_GT(deep.size(), 4096u);

	Launch l = launch("probe_installer");
	l.cwd = deep;
	env_set(l.env, "TMPDIR", "rt");
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	// The script's own stderr follows; a sanitizer build may add to it.
	const std::string warning = no_cwd_line(utf8_texts(), "rt");
	EXPECT_EQ(o.err.substr(0, warning.size()), warning) << o.err;
	Record rec;
	ASSERT_TRUE(read_record(probe_out, &rec)) << "the installer script did not run";
	EXPECT_EQ(all_of(rec, "arg").back(), "--lzma=rt");
	steps.push_back("rt");
	EXPECT_EQ(entries_at(start_dir, steps), 0) << "the workspace was left behind";
	// The test's own removal goes by paths, which do not reach this deep.
	EXPECT_EQ(system(("rm -rf '" + start_dir + "/" + level + "'").c_str()), 0);
}

TEST_F(WorkspaceRemoval, LinksGoButWhatTheyPointToStays)
{
	std::string outside = root + "/outside";
	ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
	ASSERT_EQ(mkdir((outside + "/sub").c_str(), 0755), 0);
	ASSERT_TRUE(write_file(outside + "/keep.txt", "keep me\n"));
	ASSERT_TRUE(write_file(outside + "/sub/deeper.txt", "and me\n"));
	Launch l = launch("probe_installer");
	env_set(l.env, "VQ_LINK_TARGET", outside);
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	Record rec;
	ASSERT_TRUE(read_record(probe_out, &rec)) << "the installer script did not run";
	EXPECT_EQ(one_of(rec, "littered"), "yes");
	EXPECT_TRUE(list_dir(tmp).empty());
	EXPECT_EQ(read_file(outside + "/keep.txt"), "keep me\n");
	EXPECT_EQ(read_file(outside + "/sub/deeper.txt"), "and me\n");
	EXPECT_EQ(list_dir(outside).size(), 2u);
	EXPECT_EQ(list_dir(outside + "/sub").size(), 1u);
}

// Trees that the script leaves: deeper than a removal by recursion would
// reach on the stack given, or than the open files would hold at once, and
// directories that an ordinary user may not list, enter or empty (they get
// their owner's rights back).  Each goes whole.
struct TreeCase {
	const char *name;
	const char *variable;  // what the probe builds
	const char *value;
	long stack_kib;
	long nofile;
	bool ordinary_user;  // as nobody, when the tests run as root
};

void PrintTo(const TreeCase &c, std::ostream *os)
{
	*os << c.name;
}

class LeftTree : public E2e, public testing::WithParamInterface<TreeCase> {};

TEST_P(LeftTree, GoesWhole)
{
	const TreeCase &c = GetParam();
	Launch l = launch("probe_installer");
	env_set(l.env, c.variable, c.value);
	l.stack_kib = c.stack_kib;
	l.nofile = c.nofile;
	if (c.ordinary_user) {
		run_as_nobody(l);
		ASSERT_FALSE(HasFailure()) << "cannot set up a run as nobody";
	}
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	Record rec;
	ASSERT_TRUE(read_record(probe_out, &rec)) << "the installer script did not run";
	EXPECT_EQ(one_of(rec, "built"), "yes");
	EXPECT_TRUE(list_dir(tmp).empty()) << "the workspace was left behind";
}

INSTANTIATE_TEST_SUITE_P(Trees, LeftTree, testing::Values(
	TreeCase{"levels_6000_stack_1MiB", "VQ_CHAIN", "6000", 1024, 0, false},
	TreeCase{"levels_2000_stack_64KiB", "VQ_CHAIN", "2000", 64, 0, false},
	TreeCase{"levels_300_open_files_12", "VQ_CHAIN", "300", 0, 12, false},
	TreeCase{"modes_without_rights", "VQ_SEALED", "0000,0300,0500,0555,0644", 0, 0, true}),
	[](const testing::TestParamInfo<TreeCase> &info) { return std::string(info.param.name); });

// The descriptor table is full when the pipe is to be made: the run ends there,
// and the workspace still goes, with nothing but what it held already.
struct FullTableCase {
	const char *name;
	long nofile;
	int inherited;  // descriptors from 3 on, open in the launcher
};

void PrintTo(const FullTableCase &c, std::ostream *os)
{
	*os << c.name;
}

class FullTable : public E2e, public testing::WithParamInterface<FullTableCase> {};

TEST_P(FullTable, TheWorkspaceStillGoes)
{
	const FullTableCase &c = GetParam();
	Launch l = launch("probe_installer");
	l.nofile = c.nofile;
	for (int fd = 3; fd < 3 + c.inherited; fd++)
		l.extra_fds.push_back(fd);
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 1));
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, "");
	EXPECT_FALSE(exists(probe_out));
	EXPECT_TRUE(list_dir(tmp).empty()) << "the workspace was left behind";
}

INSTANTIATE_TEST_SUITE_P(Ways, FullTable, testing::Values(
	FullTableCase{"six_open_files", 6, 0},
	FullTableCase{"inherited_fill_the_table", 16, 10}),
	[](const testing::TestParamInfo<FullTableCase> &info) { return std::string(info.param.name); });

}  // namespace
