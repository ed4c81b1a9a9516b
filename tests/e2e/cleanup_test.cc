// Runs that cannot unpack: a damaged payload, a torn archive, an archive
// tool that fails or is missing. And what the workspace may hold at the end.
#include <sys/stat.h>
#include <sys/wait.h>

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

class WorkspaceRemoval : public E2e {};

TEST_F(WorkspaceRemoval, ScriptThatCannotStartStillEndsWithZero)
{
	Launch l = launch("unstartable_installer");
	const std::string mark = out + "/mark";
	env_set(l.env, "VQ_MARK", mark);
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	EXPECT_EQ(o.out, extraction_line(utf8_texts()));
	EXPECT_EQ(o.err, "");
	EXPECT_FALSE(exists(mark));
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

}  // namespace
