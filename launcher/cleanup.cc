// The workspace's removal and the exit handlers that release the run's state.
#include <sys/stat.h>
#include <sys/types.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "catalogue.h"
#include "launcher.h"

// These run only inside the exit sequence, where SIGINT is already held
// (main holds it before it returns, and on_sigint runs with it blocked).

char *workspace_path;
char start_dir[start_dir_size];
char **installer_argv;

namespace {

// How often one entry's path is tried again when it cannot be allocated.
constexpr int path_attempts = 3;

char *child_path(const char *dir, const char *name)
{
	size_t size = strlen(dir) + strlen(name) + 2;
	for (int i = 0; i < path_attempts; i++) {
		char *p = static_cast<char *>(malloc(size));
		if (p != nullptr) {
			snprintf(p, size, "%s/%s", dir, name);
			return p;
		}
		fprintf(stderr, "%s %s\n\n", ST_ER_NO_MEMORY, ST_ER_EXIT);
	}
	return nullptr;
}

// Never follows a symbolic link: only a real directory is descended into.
void remove_entry(const char *path)
{
	struct stat st;
	if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode))
		remove_tree(path);
	else
		remove_file(path);
}

}  // namespace

int remove_file(const char *path)
{
	if (path == nullptr || *path == '\0')
		return 0;
	return unlink(path) == -1 ? 0 : 1;
}

int remove_tree(const char *path)
{
	if (path == nullptr || *path == '\0')
		return 0;
	DIR *dir = opendir(path);
	if (dir == nullptr)
		return 0;
	struct dirent *e;
	while ((e = readdir(dir)) != nullptr) {
		if (strcmp(e->d_name, "..") == 0 || strcmp(e->d_name, ".") == 0)
			continue;
		char *child = child_path(path, e->d_name);
		if (child == nullptr)
			continue;
		remove_entry(child);
		free(child);
	}
	closedir(dir);
	return rmdir(path) == 0 ? 1 : 0;
}

void free_workspace_path()
{
	free(workspace_path);
	workspace_path = nullptr;
}

void cleanup_workspace()
{
	if (chdir(start_dir) == -1) {
		// An absolute workspace path is removed all the same.
	}
	if (workspace_path == nullptr)
		return;
	remove_tree(workspace_path);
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
