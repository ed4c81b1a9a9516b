// The usage text, the SIGINT handler and the exit handlers, each run in a child of its own.
#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "catalogue.h"
#include "helpers.h"
#include "launcher.h"
#include "usage_text.h"

namespace {

using ShowUsage = TempDir;

TEST_F(ShowUsage, BlockAndInvalidOptionLineByteForByte)
{
	const std::string block_utf8 = usage_block_utf8;
	const std::string block_latin1 = usage_block_latin1;
	struct Case {
		void (*set)();
		int flag;
		std::string want;
	};
	const Case cases[] = {
		{ set_lang_DEU_utf, 0, block_utf8 },
		{ set_lang_DEU_utf, 1, invalid_option_line_utf8 + block_utf8 },
		{ set_lang_DEU, 0, block_latin1 },
		{ set_lang_DEU, 1, invalid_option_line_latin1 + block_latin1 },
		{ set_lang_DEU_utf, 7, invalid_option_line_utf8 + block_utf8 },
	};
	const size_t sizes[] = { 153, 190, 152, 188, 190 };
	int i = 0;
	for (const Case &c : cases) {
		const std::string out = at("out" + std::to_string(i));
		int status = in_child([&] {
			if (freopen(out.c_str(), "w", stdout) == nullptr)
				return 2;
			c.set();
			show_usage(c.flag);
			// Left to the exit sequence, as in a run.
			exit(0);
			return 0;
		});
		ASSERT_EQ(0, status);
		std::string got = read_file(out);
		EXPECT_EQ(c.want, got) << "case " << i;
		EXPECT_EQ(sizes[i], got.size()) << "case " << i;
		i++;
	}
}

using OnSigint = TempDir;

std::string g_marker;

void mark_exit()
{
	int fd = open(g_marker.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd != -1) {
		write(fd, "handler\n", 8);
		close(fd);
	}
}

void mark_after_second_sigint()
{
	raise(SIGINT);
	mark_exit();
}

TEST_F(OnSigint, EndsWithStatusOneThroughTheExitSequence)
{
	g_marker = at("marker");
	const std::string out = at("stdout");
	int status = in_child([&] {
		if (freopen(out.c_str(), "w", stdout) == nullptr)
			return 2;
		atexit(mark_exit);
		signal(SIGINT, on_sigint);
		printf("buffered");
		raise(SIGINT);
		return 3;
	});
	EXPECT_EQ(1, status);
	EXPECT_EQ("handler\n", read_file(g_marker));
	EXPECT_EQ("buffered", read_file(out));
}

TEST_F(OnSigint, SecondInterruptDuringExitHasNoEffect)
{
	g_marker = at("marker");
	int status = in_child([&] {
		atexit(mark_exit);
		atexit(mark_after_second_sigint);
		signal(SIGINT, on_sigint);
		raise(SIGINT);
		return 3;
	});
	EXPECT_EQ(1, status);
	EXPECT_EQ("handler\nhandler\n", read_file(g_marker));
}

// Keeps the test process's working directory across a test.
class Cleanup : public TempDir {
protected:
	void SetUp() override
	{
		TempDir::SetUp();
		here_ = open(".", O_RDONLY | O_DIRECTORY);
		ASSERT_NE(-1, here_);
	}
	void TearDown() override
	{
		EXPECT_EQ(0, fchdir(here_));
		close(here_);
		free_workspace_path();
		TempDir::TearDown();
	}
	void set_start(const std::string &dir)
	{
		ASSERT_LT(dir.size(), sizeof start_dir);
		snprintf(start_dir, sizeof start_dir, "%s", dir.c_str());
	}
	static std::string cwd()
	{
		char buf[PATH_MAX];
		return getcwd(buf, sizeof buf) != nullptr ? buf : "";
	}
	int here_ = -1;
};

TEST_F(Cleanup, ReturnsToStartAndRemovesWorkspace)
{
	make_dir(at("start"));
	make_dir(at("vorpane.abcdef"), 0700);
	make_dir(at("vorpane.abcdef/VexilQuelto"));
	make_file(at("vorpane.abcdef/VexilQuelto/INSTALL"));
	set_start(at("start"));
	workspace_path = strdup(at("vorpane.abcdef").c_str());
	ASSERT_EQ(0, chdir(workspace_path));

	testing::internal::CaptureStderr();
	cleanup_workspace();
	EXPECT_EQ("", testing::internal::GetCapturedStderr());
	EXPECT_EQ(at("start"), cwd());
	EXPECT_FALSE(exists(at("vorpane.abcdef")));
	EXPECT_TRUE(exists(at("start")));
}

TEST_F(Cleanup, WorkspaceAlreadyGoneIsQuiet)
{
	set_start(dir_);
	workspace_path = strdup(at("vorpane.gone00").c_str());
	testing::internal::CaptureStderr();
	cleanup_workspace();
	EXPECT_EQ("", testing::internal::GetCapturedStderr());
	EXPECT_EQ(dir_, cwd());
}

TEST_F(Cleanup, NullWorkspaceOnlyReturnsToStart)
{
	make_dir(at("start"));
	make_file(at("start/f"));
	set_start(at("start"));
	free_workspace_path();
	cleanup_workspace();
	EXPECT_EQ(at("start"), cwd());
	EXPECT_TRUE(exists(at("start/f")));
}

TEST_F(Cleanup, VanishedStartDirectoryStillRemovesAbsoluteWorkspace)
{
	make_dir(at("start"));
	make_dir(at("ws"));
	make_file(at("ws/f"));
	set_start(at("start"));
	ASSERT_EQ(0, chdir(at("start").c_str()));
	ASSERT_EQ(0, rmdir(at("start").c_str()));
	workspace_path = strdup(at("ws").c_str());

	testing::internal::CaptureStderr();
	cleanup_workspace();
	EXPECT_EQ("", testing::internal::GetCapturedStderr());
	EXPECT_FALSE(exists(at("ws")));
}

TEST(FreeWorkspacePath, ReleasesAndNullsAndToleratesNull)
{
	workspace_path = nullptr;
	free_workspace_path();
	EXPECT_EQ(nullptr, workspace_path);
	workspace_path = static_cast<char *>(malloc(16));
	free_workspace_path();
	EXPECT_EQ(nullptr, workspace_path);
	free_workspace_path();
	EXPECT_EQ(nullptr, workspace_path);
}

}  // namespace
