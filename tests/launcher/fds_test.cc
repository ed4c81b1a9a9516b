// Descriptor hygiene: the /proc path, the sweep limit and what close_other_fds leaves open.
#include <sys/resource.h>
#include <sys/types.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.h"
#include "launcher.h"

namespace {

constexpr int32_t standard_fds[3] = { 0, 1, 2 };
// Far above any descriptor that the tests open or are likely to inherit.
constexpr int scan_limit = 4096;

TEST(CompareFd, DifferenceWithWrapAround)
{
	struct Case {
		int32_t a, b, want;
	};
	const Case cases[] = {
		{ 0, 0, 0 },
		{ 7, 7, 0 },
		{ 3, 5, -2 },
		{ 5, 3, 2 },
		{ -1, -1, 0 },
		{ INT32_MIN, 1, INT32_MAX },
		{ INT32_MAX, -1, INT32_MIN },
		{ INT32_MIN, INT32_MIN, 0 },
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.want, compare_fd(&c.a, &c.b)) << c.a << " - " << c.b;
}

TEST(ProcFdPath, DigitAllowanceAndPath)
{
	struct Case {
		pid_t pid;
		int allowance;
		const char *path;
	};
	const Case cases[] = {
		{ 1, 1, "/proc/1/fd" },
		{ 9, 2, "/proc/9/fd" },
		{ 10, 2, "/proc/10/fd" },
		{ 99, 3, "/proc/99/fd" },
		{ 100, 3, "/proc/100/fd" },
		{ 101, 4, "/proc/101/fd" },
		{ 4194304, 8, "/proc/4194304/fd" },
		{ INT_MAX, 11, "/proc/2147483647/fd" },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(c.allowance, digit_allowance(c.pid)) << c.pid;
		// The buffer of allowance + 11 bytes holds the path and its NUL.
		ASSERT_LE(strlen(c.path) + 1, size_t(c.allowance) + 11) << c.pid;
		char buf[proc_path_max];
		memset(buf, 'x', sizeof buf);
		EXPECT_EQ(int(strlen(c.path)), proc_fd_path(buf, c.pid)) << c.pid;
		EXPECT_STREQ(c.path, buf);
	}
}

TEST(SweepLimit, SoftLimitOr1024)
{
	struct Case {
		int rc;
		rlim_t soft, hard;
		uint32_t want;
	};
	const Case cases[] = {
		{ 0, 64, 4096, 64 },
		{ 0, 1024, 1024, 1024 },
		{ 0, 1048576, 1048576, 1048576 },
		{ 0, RLIM_INFINITY, RLIM_INFINITY, 1024 },
		{ 0, RLIM_INFINITY, 64, 1024 },
		{ -1, 64, 64, 1024 },
		{ -1, 0, 0, 1024 },
	};
	for (const Case &c : cases) {
		struct rlimit rl = { c.soft, c.hard };
		EXPECT_EQ(c.want, sweep_limit(c.rc, &rl)) << c.rc << " " << c.soft;
	}
}

int lower_soft_limit(rlim_t soft)
{
	struct rlimit rl;
	if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
		return -1;
	rl.rlim_cur = soft;
	return setrlimit(RLIMIT_NOFILE, &rl);
}

TEST(CloseOtherFds, OrdinaryCallLeavesOnlyTheKeepList)
{
	struct Case {
		std::vector<int32_t> keep;
		std::set<int> left;
	};
	const Case cases[] = {
		{ { 0, 1, 2 }, { 0, 1, 2 } },
		{ { 2, 1, 0 }, { 0, 1, 2 } },
		{ { 0, 1, 2, 9, 9 }, { 0, 1, 2, 9 } },
		{ { 2, 200 }, { 2, 200 } },
		{ {}, {} },
	};
	for (const Case &c : cases) {
		int status = in_child([&] {
			if (lower_soft_limit(256) != 0 || !open_on({ 3, 5, 9, 10, 200, 255 }))
				return 2;
			close_other_fds(c.keep.data(), uint32_t(c.keep.size()));
			return open_fds(256) == c.left ? 0 : 1;
		});
		EXPECT_EQ(0, status) << "keep-list of " << c.keep.size();
	}
}

// What the listing and the sweep cannot reach is closed too: descriptors at
// or above the soft limit, and all of them when the listing cannot be opened
// because the table is full.
TEST(CloseOtherFds, WhatTheSweepCannotReachIsClosedToo)
{
	struct Case {
		const char *name;
		bool fill_table;
	};
	const Case cases[] = {
		{ "above the soft limit", false },
		{ "table full", true },
	};
	for (const Case &c : cases) {
		int status = in_child([&] {
			if (!open_on({ 40, 63, 64, 300 }) || lower_soft_limit(64) != 0)
				return 2;
			if (c.fill_table) {
				while (open("/dev/null", O_RDONLY | O_CLOEXEC) != -1)
					;
				if (errno != EMFILE)
					return 2;
			}
			int32_t keep[4] = { 0, 1, 2, 300 };
			close_other_fds(keep, 4);
			return open_fds(scan_limit) == std::set<int>{ 0, 1, 2, 300 } ? 0 : 1;
		});
		EXPECT_EQ(0, status) << c.name;
	}
}

using CloseOtherFdsNoProc = TempDir;

TEST_F(CloseOtherFdsNoProc, AllButTheKeepListClosed)
{
	const std::string empty = dir_;
	int status = in_child([&] {
		if (!open_on({ 5, 40 }))
			return 2;
		// A root directory without /proc; a user namespace gives the right
		// to change it where the process lacks it.
		if (chroot(empty.c_str()) != 0 &&
		    (unshare(CLONE_NEWUSER) != 0 || chroot(empty.c_str()) != 0))
			return child_skip;
		if (chdir("/") != 0 || access("/proc", F_OK) == 0)
			return child_skip;
		int32_t keep[4] = { 2, 0, 40, 1 };
		close_other_fds(keep, 4);
		return open_fds(scan_limit) == std::set<int>{ 0, 1, 2, 40 } ? 0 : 1;
	});
	if (status == child_skip)
		GTEST_SKIP() << "cannot give a process a root without /proc here";
	EXPECT_EQ(0, status);
}

}  // namespace
