// Private temporary directories and child processes for the launcher's tests.
#ifndef VQ_TESTS_LAUNCHER_HELPERS_H
#define VQ_TESTS_LAUNCHER_HELPERS_H

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A child's status when it could not set up its case honestly.
constexpr int child_skip = 77;

// Runs fn in a child process; its result becomes the child's exit status.
// Gives -1 when the child did not exit normally.
template <class F>
int in_child(F fn)
{
	fflush(stdout);
	fflush(stderr);
	pid_t pid = fork();
	if (pid == 0)
		_exit(fn());
	if (pid == -1)
		return -1;
	int status;
	while (waitpid(pid, &status, 0) == -1)
		if (errno != EINTR)
			return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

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

inline int open_up(const char *path, const struct stat *, int type, struct FTW *)
{
	if (type == FTW_D || type == FTW_DNR)
		chmod(path, 0700);
	return 0;
}

inline int take_away(const char *path, const struct stat *, int, struct FTW *)
{
	remove(path);
	return 0;
}

// A directory of its own under TMPDIR or /tmp, removed with all its
// contents (whatever their modes) after each test, without the code that
// is under test.
class TempDir : public ::testing::Test {
protected:
	void SetUp() override
	{
		const char *base = getenv("TMPDIR");
		if (base == nullptr || *base == '\0')
			base = "/tmp";
		std::string tmpl = std::string(base) + "/vq-launcher.XXXXXX";
		ASSERT_NE(nullptr, mkdtemp(&tmpl[0])) << strerror(errno);
		dir_ = tmpl;
	}
	void TearDown() override
	{
		if (dir_.empty())
			return;
		nftw(dir_.c_str(), open_up, 16, FTW_PHYS);
		nftw(dir_.c_str(), take_away, 16, FTW_DEPTH | FTW_PHYS);
	}
	std::string at(const std::string &name) const { return dir_ + "/" + name; }
	std::string dir_;
};

#endif
