// Linked with --wrap for openat and the walk's allocations: a directory is
// moved at the moment the removal goes back up through "..", and memory
// runs out in the middle of a deep tree.
#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "catalogue.h"
#include "helpers.h"
#include "launcher.h"

// With _FILE_OFFSET_BITS=64 the launcher's call binds to openat64.
extern "C" {
int __real_openat(int at, const char *path, int flags, ...);
int __real_openat64(int at, const char *path, int flags, ...);
void *__real_malloc(size_t size);
void *__real_realloc(void *p, size_t size);
char *__real_strdup(const char *s);
}

namespace {

// Runs once, at the first ".." opened, with the directory it is opened from.
std::function<void(int)> g_at_dot_dot;
// Allocations that succeed before every further one fails; -1 for no end.
long g_allocations = -1;

void before_open(int at, const char *path)
{
	if (g_at_dot_dot && strcmp(path, "..") == 0) {
		std::function<void(int)> f = g_at_dot_dot;
		g_at_dot_dot = nullptr;
		f(at);
	}
}

bool may_allocate()
{
	if (g_allocations == 0)
		return false;
	if (g_allocations > 0)
		g_allocations--;
	return true;
}

}  // namespace

namespace {

int opened(int (*real)(int, const char *, int, ...), int at, const char *path, int flags,
    va_list ap)
{
	mode_t mode = va_arg(ap, mode_t);
	before_open(at, path);
	return real(at, path, flags, mode);
}

}  // namespace

extern "C" int __wrap_openat(int at, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	int fd = opened(__real_openat, at, path, flags, ap);
	va_end(ap);
	return fd;
}

extern "C" int __wrap_openat64(int at, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	int fd = opened(__real_openat64, at, path, flags, ap);
	va_end(ap);
	return fd;
}

extern "C" void *__wrap_malloc(size_t size)
{
	return may_allocate() ? __real_malloc(size) : nullptr;
}

extern "C" void *__wrap_realloc(void *p, size_t size)
{
	return may_allocate() ? __real_realloc(p, size) : nullptr;
}

extern "C" char *__wrap_strdup(const char *s)
{
	return may_allocate() ? __real_strdup(s) : nullptr;
}

namespace {

std::string path_of(int fd)
{
	char buf[PATH_MAX];
	ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
	return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

std::string parent_of(const std::string &path)
{
	return path.substr(0, path.rfind('/'));
}

// A chain of "d" directories below top, each with a file "f".
void make_chain(const std::string &top, int levels)
{
	std::string p = top;
	for (int i = 0; i < levels; i++) {
		p += "/d";
		make_dir(p);
		make_file(p + "/f");
	}
}

using WalkBack = TempDir;

// The level that the walk returns to, or one above it, is moved out of the
// tree, or swapped for a link to the outside, or the level it returns from
// is moved into a directory of the user's own that it may not enter, just as
// the walk goes back up through "..".  What moved stays where it went, the
// outside keeps all it had, its modes too, and the rest of the tree goes.
TEST_F(WalkBack, ADirectoryMovedMeanwhileIsLeftWhereItWent)
{
	enum class Move { Parent, Top, ParentForLink, ChildIntoSealed };
	struct Case {
		const char *what;
		Move move;
	};
	const Case cases[] = {
		{ "the level returned to, moved out", Move::Parent },
		{ "the first level below the top, moved out", Move::Top },
		{ "the level returned to, swapped for a link", Move::ParentForLink },
		{ "the level returned from, moved into a sealed directory", Move::ChildIntoSealed },
	};
	for (const Case &c : cases) {
		const std::string top = at("ws"), outside = at("outside");
		make_dir(top);
		make_dir(outside);
		make_file(outside + "/keep");
		make_dir(outside + "/sealed");
		make_file(top + "/beside");
		make_chain(top, 12);
		const bool sealed = c.move == Move::ChildIntoSealed;
		const std::string moved = outside + (sealed ? "/sealed/moved" : "/moved");
		int status = in_child([&] {
			if (!fill_descriptor_table(3))
				return child_skip;
			g_at_dot_dot = [&](int from) {
				std::string child = path_of(from);
				std::string which = c.move == Move::Top ? top + "/d" :
				    sealed ? child : parent_of(child);
				if (rename(which.c_str(), moved.c_str()) != 0)
					return;
				if (c.move == Move::ParentForLink)
					symlink(outside.c_str(), which.c_str());
				if (sealed)
					chmod((outside + "/sealed").c_str(), 0000);
			};
			int removed = remove_tree(AT_FDCWD, top.c_str());
			return g_at_dot_dot ? 3 : removed == 1 ? 0 : 1;
		});
		if (status == child_skip)
			GTEST_SKIP() << "cannot lower the open-files limit here";
		EXPECT_EQ(0, status) << c.what << (status == 3 ? ": no \"..\" was opened" : "");
		EXPECT_FALSE(exists(top)) << c.what;
		struct stat st;
		ASSERT_EQ(0, stat((outside + "/sealed").c_str(), &st)) << c.what;
		EXPECT_EQ(sealed ? 0u : 0755u, st.st_mode & 07777) << c.what;
		ASSERT_EQ(0, chmod((outside + "/sealed").c_str(), 0755));
		EXPECT_TRUE(exists(moved)) << c.what;
		EXPECT_TRUE(exists(outside + "/keep")) << c.what;
		EXPECT_EQ(sealed ? 2u : 3u, list_dir(outside).size()) << c.what;
		ASSERT_TRUE(remove_all(outside));
		remove_all(top);
	}
}

using WalkMemory = TempDir;

// Memory runs out at the first allocation, after a few levels of the tree, or
// beyond the levels' first block: one line says so, what could be reached
// goes, and what could not stays with the levels above it.
TEST_F(WalkMemory, RunningOutSaysSoOnceAndRemovesWhatItCan)
{
	struct Case {
		const char *what;
		long allocations;
		bool files_go;
	};
	const Case cases[] = {
		{ "none at all", 0, false },
		{ "after a few levels", 6, true },
		{ "beyond the levels' first block", 70, true },
	};
	for (const Case &c : cases) {
		const std::string top = at("ws"), err = at("stderr");
		make_dir(top);
		make_file(top + "/a");
		make_file(top + "/b");
		make_chain(top, 200);
		int status = in_child([&] {
			set_lang_DEU_utf();
			if (freopen(err.c_str(), "w", stderr) == nullptr)
				return 2;
			g_allocations = c.allocations;
			int removed = remove_tree(AT_FDCWD, top.c_str());
			g_allocations = -1;
			fflush(stderr);
			return removed == 0 ? 0 : 1;
		});
		EXPECT_EQ(0, status) << c.what;
		set_lang_DEU_utf();
		EXPECT_EQ(std::string(ST_ER_NO_MEMORY) + " " + ST_ER_EXIT + "\n\n", read_file(err)) << c.what;
		EXPECT_NE(c.files_go, exists(top + "/a")) << c.what;
		EXPECT_NE(c.files_go, exists(top + "/b")) << c.what;
		EXPECT_TRUE(exists(top + "/d")) << c.what;
		ASSERT_TRUE(remove_all(top));
	}
}

}  // namespace
