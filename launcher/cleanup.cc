// The workspace's removal and the exit handlers that release the run's state.
#include <sys/stat.h>
#include <sys/types.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "catalogue.h"
#include "launcher.h"

// These run only inside the exit sequence, where the ending signals are
// already held (main holds them before it returns, and each handler runs with
// them blocked).
//
// The removal goes by descriptors: each directory is opened relative to its
// parent and never through a symbolic link, so a link that takes a
// directory's place, at any depth and at any moment, is removed as a link or
// left alone, and no path is built, however deep the tree.

char *workspace_path;
char start_dir[start_dir_size];
char **installer_argv;
dir_handle start_handle = { -1, 0, 0 };
dir_handle base_handle = { -1, 0, 0 };
dir_handle workspace_handle = { -1, 0, 0 };

namespace {

// How often a listing is tried again when it cannot be allocated.
constexpr int listing_attempts = 3;

bool is_handled(const struct stat &st, const dir_handle *h)
{
	return h->fd != -1 && st.st_dev == h->dev && st.st_ino == h->ino;
}

// Removes every entry of the directory open on fd, and closes fd; false when
// it could not be listed.
bool empty_dir(int fd)
{
	DIR *dir = nullptr;
	for (int i = 0; i < listing_attempts && dir == nullptr; i++) {
		dir = fdopendir(fd);
		if (dir == nullptr && errno != ENOMEM)
			break;
		if (dir == nullptr)
			fprintf(stderr, "%s %s\n\n", ST_ER_NO_MEMORY, ST_ER_EXIT);
	}
	if (dir == nullptr) {
		close(fd);
		return false;
	}
	int at = dirfd(dir);
	struct dirent *e;
	while ((e = readdir(dir)) != nullptr) {
		if (strcmp(e->d_name, "..") == 0 || strcmp(e->d_name, ".") == 0)
			continue;
		struct stat st;
		if (fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
		    S_ISDIR(st.st_mode))
			remove_tree(at, e->d_name);
		else
			remove_file(at, e->d_name);
	}
	closedir(dir);
	return true;
}

// Through the descriptors taken when the workspace was made, or, in a child
// that has closed them, by its path; either way only the directory that was
// made, and its name only while it still names that directory.
void remove_workspace()
{
	int at = handle_fd(&base_handle);
	const char *name = workspace_path;
	const char *slash = strrchr(workspace_path, '/');
	if (at != -1 && slash != nullptr)
		name = slash + 1;
	else
		at = AT_FDCWD;
	int ws = handle_fd(&workspace_handle);
	int fd = ws != -1 ? openat(ws, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) :
	    openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd == -1)
		return;
	struct stat st;
	if (fstat(fd, &st) == -1 || !is_handled(st, &workspace_handle)) {
		close(fd);
		return;
	}
	if (!empty_dir(fd))
		return;
	if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    is_handled(st, &workspace_handle))
		unlinkat(at, name, AT_REMOVEDIR);
}

}  // namespace

int open_handle(dir_handle *h, int at, const char *name, bool follow)
{
	int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
	int fd = openat(at, name, flags);
	if (fd == -1)
		return 0;
	struct stat st;
	if (fstat(fd, &st) == -1) {
		close(fd);
		return 0;
	}
	h->fd = fd;
	h->dev = st.st_dev;
	h->ino = st.st_ino;
	return 1;
}

int handle_fd(const dir_handle *h)
{
	struct stat st;
	if (h->fd == -1 || fstat(h->fd, &st) == -1 || !is_handled(st, h))
		return -1;
	return h->fd;
}

int remove_file(int at, const char *name)
{
	if (name == nullptr || *name == '\0')
		return 0;
	return unlinkat(at, name, 0) == -1 ? 0 : 1;
}

int remove_tree(int at, const char *name)
{
	if (name == nullptr || *name == '\0')
		return 0;
	int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd == -1 || !empty_dir(fd))
		return 0;
	return unlinkat(at, name, AT_REMOVEDIR) == 0 ? 1 : 0;
}

void free_workspace_path()
{
	free(workspace_path);
	workspace_path = nullptr;
}

void cleanup_workspace()
{
	int start = handle_fd(&start_handle);
	if ((start != -1 ? fchdir(start) : chdir(start_dir)) == -1) {
		// Nothing below depends on where we are: the removal needs no
		// working directory but for a relative path, which is checked.
	}
	if (workspace_path == nullptr)
		return;
	remove_workspace();
}

void free_installer_argv()
{
	if (installer_argv == nullptr)
		return;
	for (size_t i = 0; installer_argv[i] != nullptr; i++) {
		free(installer_argv[i]);
		installer_argv[i] = nullptr;
	}
	free(installer_argv);
	installer_argv = nullptr;
}
