// Reading, writing and removing files for the tests, without the code under test.
#include "files.h"

#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

bool exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

std::string read_fd(int fd)
{
	std::string text;
	lseek(fd, 0, SEEK_SET);
	char buf[65536];
	for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
		text.append(buf, static_cast<size_t>(n));
	return text;
}

std::string read_file(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return std::string();
	std::string text = read_fd(fd);
	close(fd);
	return text;
}

bool write_file(const std::string &path, const std::string &text)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	return close(fd) == 0 && ok;
}

namespace {

int open_up(const char *path, const struct stat *, int type, struct FTW *)
{
	if (type == FTW_D || type == FTW_DNR)
		chmod(path, 0700);
	return 0;
}

int take_away(const char *path, const struct stat *, int, struct FTW *)
{
	remove(path);
	return 0;
}

}  // namespace

std::vector<std::string> list_dir(const std::string &path)
{
	std::vector<std::string> names;
	DIR *d = opendir(path.c_str());
	if (!d)
		return names;
	while (dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			names.push_back(e->d_name);
	closedir(d);
	return names;
}

bool remove_all(const std::string &path)
{
	nftw(path.c_str(), open_up, 16, FTW_PHYS);
	nftw(path.c_str(), take_away, 16, FTW_DEPTH | FTW_PHYS);
	return !exists(path);
}
