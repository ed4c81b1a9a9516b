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
		release_handles(true);
		TempDir::TearDown();
	}
	// Closes what the handles hold, unless a case has closed it already, and
	// empties them.
	static void release_handles(bool open)
	{
		for (dir_handle *h : { &start_handle, &base_handle, &workspace_handle }) {
			if (open && h->fd != -1)
				close(h->fd);
			*h = dir_handle{ -1, 0, 0 };
		}
	}
	// As the run takes them once the workspace is made.
	void hold_workspace(const std::string &base, const std::string &name)
	{
		workspace_path = strdup((base + "/" + name).c_str());
		ASSERT_EQ(1, open_handle(&base_handle, AT_FDCWD, base.c_str(), true));
		ASSERT_EQ(1, open_handle(&workspace_handle, base_handle.fd, name.c_str(), false));
	}
	// A directory outside the workspace that must come through untouched.
	void make_victim()
	{
		make_dir(at("victim"));
		make_file(at("victim/f"));
		make_dir(at("victim/sub"));
		make_file(at("victim/sub/g"));
	}
	void expect_victim_whole()
	{
		EXPECT_TRUE(exists(at("victim/f")));
		EXPECT_TRUE(exists(at("victim/sub/g")));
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
	hold_workspace(dir_, "vorpane.abcdef");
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
	hold_workspace(dir_, "ws");

	testing::internal::CaptureStderr();
	cleanup_workspace();
	EXPECT_EQ("", testing::internal::GetCapturedStderr());
	EXPECT_FALSE(exists(at("ws")));
}

// The start directory is returned to by its descriptor, which still leads
// there when its name is too long for the text.
TEST_F(Cleanup, ReturnsByDescriptorWhereTheNameFails)
{
	make_dir(at("start"));
	ASSERT_EQ(0, chdir(at("start").c_str()));
	ASSERT_EQ(1, open_handle(&start_handle, AT_FDCWD, ".", true));
	set_start("no/such/start");
	make_dir(at("ws"));
	make_file(at("ws/f"));
	hold_workspace(dir_, "ws");
	ASSERT_EQ(0, chdir(workspace_path));
	cleanup_workspace();
	EXPECT_EQ(at("start"), cwd());
	EXPECT_FALSE(exists(at("ws")));
}

// The table is full at exit, as when the pipe could not be made: the
// descriptors held at the top are all the removal has, and a tree deeper
// than they could ever hold, with directories its user cannot enter, goes.
TEST_F(Cleanup, RemovesADeepWorkspaceWithTheTableFull)
{
	make_dir(at("start"));
	make_dir(at("ws"), 0700);
	std::string level = at("ws");
	for (int i = 0; i < 300; i++) {
		level += "/d";
		make_dir(level);
		make_file(level + "/f");
	}
	for (const char *sealed : { "/s0", "/s0/s1" }) {
		make_dir(at("ws") + sealed);
		make_file(at("ws") + sealed + "/f");
	}
	ASSERT_EQ(0, chmod(at("ws/s0/s1").c_str(), 0000));
	ASSERT_EQ(0, chmod(at("ws/s0").c_str(), 0000));
	set_start(at("start"));
	ASSERT_EQ(0, chdir(at("start").c_str()));
	ASSERT_EQ(1, open_handle(&start_handle, AT_FDCWD, ".", true));
	hold_workspace(dir_, "ws");
	ASSERT_EQ(0, chdir(workspace_path));

	int status = in_child([&] {
		if (!fill_descriptor_table(0) || open("/dev/null", O_RDONLY) != -1)
			return child_skip;
		cleanup_workspace();
		return cwd() == at("start") ? 0 : 1;
	});
	if (status == child_skip)
		GTEST_SKIP() << "cannot fill the descriptor table here";
	EXPECT_EQ(0, status);
	EXPECT_FALSE(exists(at("ws")));
	EXPECT_TRUE(exists(at("start")));
}

// Someone who may write in the base moves the workspace away, or a directory
// inside it, and puts a link to a directory of the user's, or a directory of
// their own, in its place.  The descriptors are as the run holds them, or
// closed (a child between closing them and starting its program), or taken
// by other files since; then the path is used, and only while it still leads
// to the workspace.
enum class Handles { Held, Closed, Reused };
enum class Swap { None, Link, Directory, EmptyDirectory };

TEST_F(Cleanup, WhatTakesAPlaceInTheWorkspaceIsNeverFollowedOrEmptied)
{
	struct Case {
		const char *what;
		Handles handles;
		const char *swapped;  // replaced, or null
		Swap swap;
	};
	const Case cases[] = {
		{ "held, nothing swapped", Handles::Held, nullptr, Swap::None },
		{ "closed, nothing swapped", Handles::Closed, nullptr, Swap::None },
		{ "reused, nothing swapped", Handles::Reused, nullptr, Swap::None },
		{ "held, workspace for a link", Handles::Held, "ws", Swap::Link },
		{ "held, workspace for a directory", Handles::Held, "ws", Swap::Directory },
		{ "held, workspace for an empty directory", Handles::Held, "ws", Swap::EmptyDirectory },
		{ "held, inner directory for a link", Handles::Held, "ws/VexilQuelto", Swap::Link },
		{ "held, two levels down for a link", Handles::Held, "ws/VexilQuelto/sub", Swap::Link },
		{ "closed, workspace for a link", Handles::Closed, "ws", Swap::Link },
		{ "closed, workspace for a directory", Handles::Closed, "ws", Swap::Directory },
		{ "closed, workspace for an empty directory", Handles::Closed, "ws", Swap::EmptyDirectory },
		{ "reused, workspace for a link", Handles::Reused, "ws", Swap::Link },
		{ "reused, workspace for a directory", Handles::Reused, "ws", Swap::Directory },
	};
	for (const Case &c : cases) {
		make_victim();
		make_dir(at("ws"), 0700);
		make_dir(at("ws/VexilQuelto"));
		make_dir(at("ws/VexilQuelto/sub"));
		make_file(at("ws/VexilQuelto/sub/payload"));
		make_file(at("ws/VexilQuelto/INSTALL"));
		set_start(dir_);
		hold_workspace(dir_, "ws");
		if (c.handles != Handles::Held) {
			close(base_handle.fd);
			close(workspace_handle.fd);
		}
		if (c.handles == Handles::Reused) {
			int v = open(at("victim").c_str(), O_RDONLY | O_DIRECTORY);
			ASSERT_NE(-1, v);
			ASSERT_EQ(base_handle.fd, dup2(v, base_handle.fd));
			ASSERT_EQ(workspace_handle.fd, dup2(v, workspace_handle.fd));
			if (v != base_handle.fd && v != workspace_handle.fd)
				close(v);
		}
		const bool top = c.swapped != nullptr && strcmp(c.swapped, "ws") == 0;
		if (c.swapped != nullptr) {
			const std::string place = at(c.swapped);
			ASSERT_EQ(0, rename(place.c_str(), (place + ".old").c_str()));
			if (c.swap == Swap::Link) {
				ASSERT_EQ(0, symlink(at("victim").c_str(), place.c_str()));
			} else {
				make_dir(place);
				if (c.swap == Swap::Directory)
					make_file(place + "/theirs");
			}
		}

		cleanup_workspace();
		expect_victim_whole();
		struct stat st;
		if (!top) {
			EXPECT_FALSE(exists(at("ws"))) << c.what;
		} else {
			ASSERT_EQ(0, lstat(at("ws").c_str(), &st)) << c.what;
			if (c.swap == Swap::Link) {
				EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what;
			} else if (c.swap == Swap::Directory) {
				EXPECT_TRUE(exists(at("ws/theirs"))) << c.what;
			}
			// Held, the real workspace is emptied where it was moved to;
			// by path it cannot be found.
			if (c.handles == Handles::Held) {
				EXPECT_TRUE(exists(at("ws.old")) && list_dir(at("ws.old")).empty()) << c.what;
			} else {
				EXPECT_TRUE(exists(at("ws.old/VexilQuelto/INSTALL"))) << c.what;
			}
		}
		for (const char *left : { "victim", "ws", "ws.old" })
			ASSERT_TRUE(remove_all(at(left))) << c.what;
		release_handles(c.handles != Handles::Closed);
		free_workspace_path();
	}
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
