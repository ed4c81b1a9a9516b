// Descriptor hygiene: what the launcher and its children hold open.
#include <sys/resource.h>
#include <sys/types.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <search.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "interrupts.h"
#include "launcher.h"

namespace {

constexpr uint32_t default_limit = 1024;

bool kept(int32_t fd, const int32_t *keep, uint32_t count)
{
	size_t n = count;
	return lfind(&fd, keep, &n, sizeof *keep, compare_fd) != nullptr;
}

}  // namespace

int compare_fd(const void *a, const void *b)
{
	uint32_t x = static_cast<uint32_t>(*static_cast<const int32_t *>(a));
	uint32_t y = static_cast<uint32_t>(*static_cast<const int32_t *>(b));
	return static_cast<int32_t>(x - y);
}

int digit_allowance(pid_t pid)
{
	return static_cast<int>(ceil(log10(static_cast<double>(pid))) + 1.0);
}

int proc_fd_path(char *buf, pid_t pid)
{
	size_t size = static_cast<size_t>(digit_allowance(pid)) + 11;
	return held_snprintf(buf, size, "/proc/%d/fd", static_cast<int>(pid));
}

uint32_t sweep_limit(int rc, const struct rlimit *rl)
{
	if (rc != 0 || rl->rlim_cur == RLIM_INFINITY)
		return default_limit;
	if (rl->rlim_cur > UINT32_MAX)
		return UINT32_MAX;
	return static_cast<uint32_t>(rl->rlim_cur);
}

namespace {

// Closes each listed descriptor outside the keep-list but the listing's own;
// false when a name that is not a number ends the pass before the listing
// does.  "." comes first in /proc, so in practice the sweep does the work;
// the listing only saves it when every name is a number.
bool close_listed(DIR *dir, const int32_t *keep, uint32_t count)
{
	int own = dirfd(dir);
	for (;;) {
		struct dirent *e = held_readdir(dir);
		if (e == nullptr)
			return true;
		char *end;
		unsigned long n = strtoul(e->d_name, &end, 10);
		if (*end != '\0')
			return false;
		int32_t fd = static_cast<int32_t>(n);
		if (fd != own && !kept(fd, keep, count))
			close(fd);
	}
}

// Every number below the open-files limit outside the keep-list, open or not;
// returns the limit.
uint32_t sweep_fds(const int32_t *keep, uint32_t count)
{
	struct rlimit rl;
	int rc = getrlimit(RLIMIT_NOFILE, &rl);
	uint32_t limit = sweep_limit(rc, &rl);
	for (uint32_t i = 0; i < limit; i++)
		if (!kept(static_cast<int32_t>(i), keep, count))
			close(static_cast<int>(i));
	return limit;
}

// Every number from first up outside the keep-list, in as few calls as the
// list allows; false where close_range is refused (an older kernel, a filter).
bool close_from(uint32_t first, const int32_t *keep, uint32_t count)
{
	uint32_t lo = first;
	for (;;) {
		// The lowest kept number at or above lo.
		bool found = false;
		uint32_t next = 0;
		for (uint32_t i = 0; i < count; i++) {
			if (keep[i] < 0 || static_cast<uint32_t>(keep[i]) < lo)
				continue;
			uint32_t k = static_cast<uint32_t>(keep[i]);
			if (!found || k < next)
				next = k;
			found = true;
		}
		if (!found)
			return close_range(lo, ~0U, 0) == 0;
		if (next > lo && close_range(lo, next - 1, 0) == -1)
			return false;
		if (next == INT32_MAX)
			return true;
		lo = next + 1;
	}
}

}  // namespace

void close_other_fds(const int32_t *keep, uint32_t count)
{
	char path[proc_path_max];
	proc_fd_path(path, getpid());

	// A full table or a missing /proc hides the listing; descriptors at or
	// above the limit are beyond the sweep.  Neither may reach the program.
	DIR *dir = held_opendir(path);
	if (dir == nullptr) {
		if (!close_from(0, keep, count))
			sweep_fds(keep, count);
		return;
	}
	bool listed = close_listed(dir, keep, count);
	held_closedir(dir);
	if (!listed)
		close_from(sweep_fds(keep, count), keep, count);
}

void open_standard_fds()
{
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// The lowest free number is fd itself, as the ones below are open.
		int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
		if (got > fd) {
			dup2(got, fd);
			close(got);
		}
	}
}
