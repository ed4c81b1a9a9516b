// Files, directories and descriptors as the launcher's tests set them up.
#ifndef VQ_TESTS_LAUNCHER_HELPERS_H
#define VQ_TESTS_LAUNCHER_HELPERS_H

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "files.h"
#include "temp_dir.h"

// A child's status when it could not set up its case honestly.
constexpr int child_skip = 77;

inline bool is_open(int fd)
{
	return fcntl(fd, F_GETFD) != -1;
}

// Descriptors below limit that are open, as a set.
inline std::set<int> open_fds(int limit)
{
	std::set<int> fds;
	for (int fd = 0; fd < limit; fd++)
		if (is_open(fd))
			fds.insert(fd);
	return fds;
}

// Puts descriptors on the given numbers, all of them below the soft limit.
inline bool open_on(const std::vector<int> &numbers)
{
	int fd = open("/dev/null", O_RDONLY);
	if (fd == -1)
		return false;
	bool placed = false;
	for (int n : numbers) {
		if (n == fd)
			placed = true;
		else if (dup2(fd, n) != n)
			return false;
	}
	if (!placed)
		close(fd);
	return true;
}

// Leaves spare free descriptors only: the free numbers below the highest open
// one are filled, and the soft limit set just above it.
inline bool fill_descriptor_table(int spare)
{
	int top = 0;
	for (int fd = 0; fd < 4096; fd++)
		if (is_open(fd))
			top = fd;
	int fd;
	while ((fd = open("/dev/null", O_RDONLY)) != -1 && fd < top)
		;
	if (fd > top)
		close(fd);
	struct rlimit rl;
	if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
		return false;
	rl.rlim_cur = static_cast<rlim_t>(top + 1 + spare);
	return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

inline void make_file(const std::string &path)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
	ASSERT_NE(-1, fd) << path << ": " << strerror(errno);
	close(fd);
}

inline void make_dir(const std::string &path, mode_t mode = 0755)
{
	ASSERT_EQ(0, mkdir(path.c_str(), mode)) << path << ": " << strerror(errno);
	ASSERT_EQ(0, chmod(path.c_str(), mode)) << path << ": " << strerror(errno);
}

#endif
