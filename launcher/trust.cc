// Whether a path leads where only root and we can change it, as privilege
// tools judge a path before they run what it names.
#include <sys/stat.h>
#include <sys/types.h>

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "launcher.h"

namespace {

// As the kernel counts them in one resolution.
constexpr int max_links = 40;

bool owned_by_us(const struct stat &st)
{
	return st.st_uid == 0 || st.st_uid == geteuid();
}

// In a sticky directory only an entry's owner (or the directory's) may
// rename it, and every entry on the way is checked to be ours.
bool only_we_change(const struct stat &st)
{
	return owned_by_us(st) && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 ||
	    (st.st_mode & S_ISVTX) != 0);
}

// Drops the last component of done, an absolute path without a trailing
// slash, "" standing for "/".
void drop_last(char *done)
{
	char *slash = strrchr(done, '/');
	if (slash != nullptr)
		*slash = '\0';
}

}  // namespace

bool others_may_redirect(const char *path)
{
	// done: the part judged so far; todo: what is left, from pos.
	char done[PATH_MAX];
	char todo[PATH_MAX];
	size_t len = strlen(path);
	if (path[0] != '/' || len >= sizeof todo)
		return true;
	memcpy(todo, path, len + 1);
	done[0] = '\0';
	struct stat st;
	if (lstat("/", &st) == -1 || !only_we_change(st))
		return true;
	int links = 0;
	size_t pos = 0;
	for (;;) {
		while (todo[pos] == '/')
			pos++;
		if (todo[pos] == '\0')
			return false;
		size_t end = pos;
		while (todo[end] != '/' && todo[end] != '\0')
			end++;
		size_t n = end - pos;
		if (n == 1 && todo[pos] == '.') {
			pos = end;
			continue;
		}
		// Every directory in done has been judged, so going up needs no new
		// judgement.
		if (n == 2 && todo[pos] == '.' && todo[pos + 1] == '.') {
			drop_last(done);
			pos = end;
			continue;
		}
		size_t had = strlen(done);
		if (had + 1 + n >= sizeof done)
			return true;
		done[had] = '/';
		memcpy(done + had + 1, todo + pos, n);
		done[had + 1 + n] = '\0';
		if (lstat(done, &st) == -1)
			return true;
		if (S_ISDIR(st.st_mode)) {
			if (!only_we_change(st))
				return true;
			pos = end;
			continue;
		}
		if (!S_ISLNK(st.st_mode) || !owned_by_us(st) || ++links > max_links)
			return true;
		// The link's target takes its place in what is left to walk.
		char target[PATH_MAX];
		ssize_t t = readlink(done, target, sizeof target);
		size_t rest = strlen(todo + end);
		if (t <= 0 || static_cast<size_t>(t) + rest >= sizeof todo)
			return true;
		memmove(todo + t, todo + end, rest + 1);
		memcpy(todo, target, static_cast<size_t>(t));
		pos = 0;
		if (target[0] == '/')
			done[0] = '\0';
		else
			drop_last(done);
	}
}
