// Removing a file and a whole tree, and what is left silently when removal is refused.
#include <sys/stat.h>
#include <sys/types.h>

#include <ftw.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.h"
#include "launcher.h"

namespace {

using RemoveFile = TempDir;
using RemoveTree = TempDir;

TEST_F(RemoveFile, NullOrEmptyPathGivesZero)
{
	EXPECT_EQ(0, remove_file(AT_FDCWD, nullptr));
	EXPECT_EQ(0, remove_file(AT_FDCWD, ""));
}

TEST_F(RemoveFile, UnlinksWhatItCanAndSaysSo)
{
	make_file(at("f"));
	make_dir(at("d"));
	ASSERT_EQ(0, symlink(at("d").c_str(), at("l").c_str()));

	EXPECT_EQ(1, remove_file(AT_FDCWD, at("f").c_str()));
	EXPECT_FALSE(exists(at("f")));
	EXPECT_EQ(1, remove_file(AT_FDCWD, at("l").c_str()));
	EXPECT_FALSE(exists(at("l")));
	EXPECT_TRUE(exists(at("d")));
	EXPECT_EQ(0, remove_file(AT_FDCWD, at("d").c_str()));
	EXPECT_TRUE(exists(at("d")));
	EXPECT_EQ(0, remove_file(AT_FDCWD, at("missing").c_str()));
}

TEST_F(RemoveTree, NullOrEmptyPathGivesZero)
{
	EXPECT_EQ(0, remove_tree(AT_FDCWD, nullptr));
	EXPECT_EQ(0, remove_tree(AT_FDCWD, ""));
	EXPECT_TRUE(exists(dir_));
}

TEST_F(RemoveTree, FileOrMissingPathIsLeftAndGivesZero)
{
	make_file(at("f"));
	EXPECT_EQ(0, remove_tree(AT_FDCWD, at("f").c_str()));
	EXPECT_TRUE(exists(at("f")));
	EXPECT_EQ(0, remove_tree(AT_FDCWD, at("missing").c_str()));
}

TEST_F(RemoveTree, RemovesWholeTrees)
{
	struct Case {
		const char *what;
		std::vector<std::string> dirs, files;
	};
	const Case cases[] = {
		{ "empty", {}, {} },
		{ "dot names", { "...", "..a", ".d" },
		    { ".a", "..b", "...x", ".../...", ".d/..c" } },
		{ "nested", { "a", "a/b", "a/b/c", "a/e", "z" },
		    { "a/f", "a/b/f", "a/b/c/f", "a/b/c/g", "z/f" } },
		{ "read-only empty directory", { "ro" }, {} },
	};
	for (const Case &c : cases) {
		const std::string top = at("ws");
		make_dir(top);
		for (const std::string &d : c.dirs)
			make_dir(top + "/" + d);
		for (const std::string &f : c.files)
			make_file(top + "/" + f);
		if (exists(top + "/ro")) {
			ASSERT_EQ(0, chmod((top + "/ro").c_str(), 0555));
		}
		ASSERT_EQ(0, mkfifo((top + "/fifo").c_str(), 0600));

		EXPECT_EQ(1, remove_tree(AT_FDCWD, top.c_str())) << c.what;
		EXPECT_FALSE(exists(top)) << c.what;
		rmdir(top.c_str());
	}
}

TEST_F(RemoveTree, LinksAreRemovedTheirTargetsKept)
{
	const std::string outside = at("outside");
	make_dir(outside);
	make_dir(outside + "/sub");
	make_file(outside + "/sub/keep");
	make_file(at("target"));

	const std::string top = at("ws");
	make_dir(top);
	make_dir(top + "/d");
	ASSERT_EQ(0, symlink(outside.c_str(), (top + "/to-dir").c_str()));
	ASSERT_EQ(0, symlink("../../outside/sub", (top + "/d/relative").c_str()));
	ASSERT_EQ(0, symlink(at("target").c_str(), (top + "/to-file").c_str()));
	ASSERT_EQ(0, symlink(at("nothing").c_str(), (top + "/dangling").c_str()));
	ASSERT_EQ(0, symlink(top.c_str(), (top + "/d/loop").c_str()));

	EXPECT_EQ(1, remove_tree(AT_FDCWD, top.c_str()));
	EXPECT_FALSE(exists(top));
	EXPECT_TRUE(exists(outside + "/sub/keep"));
	EXPECT_TRUE(exists(at("target")));
}

// No path is built, so a tree whose paths are longer than the system takes
// goes as a whole.
TEST_F(RemoveTree, TreeDeeperThanAnyPathIsRemoved)
{
	const std::string top = at("ws");
	make_dir(top);
	const std::string name(40, 'd');
	int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_NE(-1, fd);
	size_t depth = 0;
	for (; depth * (name.size() + 1) < 3 * PATH_MAX; depth++) {
		ASSERT_EQ(0, mkdirat(fd, name.c_str(), 0755));
		int fd_file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
		ASSERT_NE(-1, fd_file);
		close(fd_file);
		int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
		ASSERT_NE(-1, next);
		close(fd);
		fd = next;
	}
	close(fd);

	EXPECT_EQ(1, remove_tree(AT_FDCWD, top.c_str())) << depth << " levels";
	EXPECT_FALSE(exists(top));
}

// Runs fn as an unprivileged user when the tests run as root, so that the
// permission bits stop the removal; gives child_skip when that cannot be.
constexpr uid_t nobody = 65534;

template <class F>
int without_privilege(const std::string &parent, F fn)
{
	if (geteuid() == 0 && chmod(parent.c_str(), 0755) != 0)
		return child_skip;
	return in_child([&] {
		if (geteuid() == 0) {
			if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 ||
			    setuid(nobody) != 0)
				return child_skip;
			if (geteuid() == 0 || setuid(0) == 0)
				return child_skip;
		}
		return fn();
	});
}

std::string parent_of(const std::string &path)
{
	return path.substr(0, path.rfind('/'));
}

void own_tree(const std::string &path)
{
	if (geteuid() != 0)
		return;
	nftw(path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) {
		return lchown(p, nobody, nobody) == 0 ? 0 : 1;
	}, 16, FTW_PHYS);
}

// remove_tree's result for top as the unprivileged user, its standard error
// going to err; child_skip when it cannot be run so.
int remove_unprivileged(const std::string &top, const std::string &err)
{
	return without_privilege(parent_of(err), [&] {
		if (freopen(err.c_str(), "w", stderr) == nullptr)
			return 2;
		int removed = remove_tree(AT_FDCWD, top.c_str());
		fflush(stderr);
		return removed;
	});
}

// Directories of the run's user that it cannot list, enter or empty get the
// owner's rights and go, their contents with them, and nothing is printed.
TEST_F(RemoveTree, OwnDirectoriesWithoutRightsGoWhole)
{
	const mode_t modes[] = { 0000, 0100, 0200, 0300, 0400, 0500, 0555, 0600, 0644 };
	// The user's own, so that the tree's top can go too.
	make_dir(at("mine"));
	const std::string top = at("mine/ws");
	make_dir(top);
	for (mode_t m : modes) {
		const std::string d = top + "/m" + std::to_string(m);
		make_dir(d);
		make_file(d + "/f");
		make_dir(d + "/sub");
		make_file(d + "/sub/g");
		make_dir(d + "/sub/sealed");
		ASSERT_EQ(0, chmod((d + "/sub/sealed").c_str(), m));
		ASSERT_EQ(0, chmod(d.c_str(), m));
	}
	const std::string err = at("stderr");
	make_file(err);
	own_tree(at("mine"));
	own_tree(err);

	int status = remove_unprivileged(top, err);
	if (status == child_skip)
		GTEST_SKIP() << "cannot run as an unprivileged user here";
	EXPECT_EQ(1, status);
	EXPECT_FALSE(exists(top));
	EXPECT_EQ("", read_file(err));
}

// What belongs to another user stays as it is, silently, and so does every
// directory above it; the rest goes.
TEST_F(RemoveTree, WhatCannotBeRemovedStaysSilently)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to leave another user's directories in the tree";
	const std::string top = at("ws");
	make_dir(top);
	make_dir(top + "/locked");
	make_file(top + "/locked/f");
	make_dir(top + "/sealed");
	make_dir(top + "/open");
	make_file(top + "/open/f");
	make_dir(top + "/emptyro");
	make_file(top + "/gone");
	const std::string err = at("stderr");
	make_file(err);
	own_tree(top);
	own_tree(err);
	for (const char *theirs : { "/locked", "/locked/f", "/sealed" })
		ASSERT_EQ(0, lchown((top + theirs).c_str(), 0, 0));
	ASSERT_EQ(0, chmod((top + "/locked").c_str(), 0555));
	ASSERT_EQ(0, chmod((top + "/sealed").c_str(), 0000));
	ASSERT_EQ(0, chmod((top + "/emptyro").c_str(), 0555));

	int status = remove_unprivileged(top, err);
	if (status == child_skip)
		GTEST_SKIP() << "cannot run as an unprivileged user here";
	ASSERT_EQ(0, status);

	EXPECT_TRUE(exists(top + "/locked/f"));
	EXPECT_TRUE(exists(top + "/sealed"));
	EXPECT_TRUE(exists(top));
	EXPECT_FALSE(exists(top + "/open"));
	EXPECT_FALSE(exists(top + "/emptyro"));
	EXPECT_FALSE(exists(top + "/gone"));
	EXPECT_EQ("", read_file(err));
	struct stat st;
	ASSERT_EQ(0, stat((top + "/locked").c_str(), &st));
	EXPECT_EQ(0555u, st.st_mode & 07777);
	ASSERT_EQ(0, stat((top + "/sealed").c_str(), &st));
	EXPECT_EQ(0u, st.st_mode & 07777);
}

}  // namespace
