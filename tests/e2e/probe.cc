// Stands in for the installer script, or for the archive tool when it is
// started as "tar": writes down what it was handed (arguments, executed path,
// working directory, descriptors, signal state, environment, start time) and
// then does what the test asks of it through the environment.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

void put(std::string &out, const std::string &key, const std::string &value)
{
	out += key;
	out += '=';
	out += value;
	out += '\n';
}

std::string link_of(const std::string &path)
{
	char buf[4096];
	ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
	return n < 0 ? std::string("?") : std::string(buf, static_cast<size_t>(n));
}

// Taken first, before this program opens anything of its own.
void put_descriptors(std::string &out)
{
	DIR *d = opendir("/proc/self/fd");
	if (!d) {
		put(out, "fd", "?");
		return;
	}
	std::vector<int> fds;
	while (dirent *e = readdir(d)) {
		if (e->d_name[0] < '0' || e->d_name[0] > '9')
			continue;
		int fd = atoi(e->d_name);
		if (fd != dirfd(d))
			fds.push_back(fd);
	}
	closedir(d);
	std::sort(fds.begin(), fds.end());
	for (int fd : fds) {
		put(out, "fd", std::to_string(fd));
		put(out, "fd." + std::to_string(fd), link_of("/proc/self/fd/" + std::to_string(fd)));
	}
}

void put_signal_state(std::string &out)
{
	FILE *f = fopen("/proc/self/status", "r");
	if (!f)
		return;
	char line[512];
	while (fgets(line, sizeof line, f)) {
		if (strncmp(line, "SigBlk:", 7) && strncmp(line, "SigIgn:", 7) && strncmp(line, "SigCgt:", 7))
			continue;
		std::string value = line + 7;
		value.erase(0, value.find_first_not_of(" \t"));
		value.erase(value.find_last_not_of("\n") + 1);
		put(out, std::string(line, 6), value);
	}
	fclose(f);
}

std::string record(int argc, char **argv)
{
	std::string out;
	put_descriptors(out);
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	put(out, "monotonic_ns", std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec));
	for (int i = 0; i < argc; ++i)
		put(out, "arg", argv[i]);
	const char *execfn = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
	put(out, "execfn", execfn ? execfn : "?");
	char cwd[4096];
	put(out, "cwd", getcwd(cwd, sizeof cwd) ? cwd : "?");
	put_signal_state(out);
	for (char **e = environ; *e; ++e)
		put(out, "env", *e);
	return out;
}

// Written under another name and renamed, so that a reader never sees half.
void save(const char *path, const std::string &text)
{
	std::string part = std::string(path) + ".part";
	int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	const char *p = text.data();
	size_t left = text.size();
	while (left > 0) {
		ssize_t n = write(fd, p, left);
		if (n <= 0)
			break;
		p += n;
		left -= static_cast<size_t>(n);
	}
	close(fd);
	rename(part.c_str(), path);
}

void touch(const std::string &path)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	if (fd >= 0)
		close(fd);
}

// Leaves in the workspace what a real script might: links to the outside,
// names that begin with dots, nested directories.
bool litter_workspace(const char *outside)
{
	std::string top = "VexilQuelto";
	if (symlink(outside, (top + "/outside").c_str()) != 0)
		return false;
	symlink((std::string(outside) + "/no-such-entry").c_str(), (top + "/dangling").c_str());
	mkdir((top + "/...").c_str(), 0755);
	touch(top + "/.../.x");
	touch(top + "/..y");
	mkdir((top + "/deep").c_str(), 0755);
	mkdir((top + "/deep/er").c_str(), 0755);
	touch(top + "/deep/er/file");
	symlink(outside, (top + "/deep/er/outside").c_str());
	return mkfifo((top + "/deep/fifo").c_str(), 0644) == 0;
}

// A chain of that many directories "d" below VexilQuelto/chain, each with a
// file, made level by level so that no path grows with it.
bool build_chain(long levels)
{
	if (mkdir("VexilQuelto/chain", 0755) != 0)
		return false;
	int fd = open("VexilQuelto/chain", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	for (long i = 0; i < levels && fd >= 0; ++i) {
		int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		if (file >= 0)
			close(file);
		int next = -1;
		if (file >= 0 && mkdirat(fd, "d", 0755) == 0)
			next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		close(fd);
		fd = next;
	}
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

// For each octal mode in the comma-separated list, a directory
// VexilQuelto/m<mode> with a file and a filled subdirectory, left in that mode.
bool build_sealed(const std::string &modes)
{
	size_t from = 0;
	while (from < modes.size()) {
		size_t to = std::min(modes.find(',', from), modes.size());
		std::string mode = modes.substr(from, to - from);
		std::string dir = "VexilQuelto/m" + mode;
		if (mkdir(dir.c_str(), 0755) != 0 || mkdir((dir + "/sub").c_str(), 0755) != 0)
			return false;
		touch(dir + "/f");
		touch(dir + "/sub/g");
		if (chmod(dir.c_str(), static_cast<mode_t>(strtoul(mode.c_str(), nullptr, 8))) != 0)
			return false;
		from = to + 1;
	}
	return true;
}

int as_archive_tool(int argc, char **argv)
{
	if (const char *out = getenv("VQ_TAR_OUT"))
		save(out, record(argc, argv));
	const char *mode = getenv("VQ_TAR_MODE");
	if (mode && strcmp(mode, "fail") == 0)
		return 2;
	if (mode && strcmp(mode, "drain-fail") == 0) {
		char buf[65536];
		while (read(0, buf, sizeof buf) > 0) {
		}
		return 2;
	}
	execv(VQ_REAL_TAR, argv);
	return 127;
}

int as_installer(int argc, char **argv)
{
	std::string rec = record(argc, argv);
	if (const char *outside = getenv("VQ_LINK_TARGET"))
		put(rec, "littered", litter_workspace(outside) ? "yes" : "no");
	if (const char *levels = getenv("VQ_CHAIN"))
		put(rec, "built", build_chain(atol(levels)) ? "yes" : "no");
	if (const char *modes = getenv("VQ_SEALED"))
		put(rec, "built", build_sealed(modes) ? "yes" : "no");
	if (const char *out = getenv("VQ_PROBE_OUT"))
		save(out, rec);
	fputs("probe: stdout\n", stdout);
	fflush(stdout);
	fputs("probe: stderr\n", stderr);
	const char *code = getenv("VQ_PROBE_EXIT");
	return code ? atoi(code) : 0;
}

}  // namespace

int main(int argc, char **argv)
{
	const char *slash = strrchr(argv[0], '/');
	const char *name = slash ? slash + 1 : argv[0];
	if (strcmp(name, "tar") == 0)
		return as_archive_tool(argc, argv);
	return as_installer(argc, argv);
}
