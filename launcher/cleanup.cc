// The workspace's removal and the exit handlers that release the run's state.
#include <sys/stat.h>
#include <sys/syscall.h>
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
// left alone, and no path is built, however deep the tree.  The walk keeps
// its levels on the heap, not on the stack, and holds the descriptors of a
// few of them; a level given up is taken again through ".." of the level
// below it, or down from the top, and only while it is still the directory
// met on the way down.

char *workspace_path;
char start_dir[start_dir_size];
char **installer_argv;
dir_handle start_handle = { -1, 0, 0 };
dir_handle base_handle = { -1, 0, 0 };
dir_handle workspace_handle = { -1, 0, 0 };

namespace {

// Beyond this many held levels the walk gives up those farthest up, as it
// does whenever the descriptor table is full.
constexpr size_t max_held = 16;
constexpr int list_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int hold_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Older headers lack the number, which is 452 on both x86 ABIs.
#ifdef SYS_fchmodat2
constexpr long fchmodat2_call = SYS_fchmodat2;
#else
constexpr long fchmodat2_call = 452;
#endif

// A name that stays in its directory, so that a second listing passes it by.
struct left_name {
	left_name *next;
	char name[1];
};

// The directory a level was when the walk met it.
struct file_id {
	dev_t dev;
	ino_t ino;
};

struct level {
	file_id id;
	int fd;        // -1 while given up
	DIR *dir;      // its listing; null while given up or when listed no more
	char *name;    // in the level above; null at the top
	left_name *left;
	bool untracked;  // a name that stays could not be noted: listed once only
};

level *levels;
size_t depth;
size_t capacity;
size_t held;
// A descriptor of the top directory, from which every level can be found.
int anchor = -1;
bool told_no_memory;

void tell_no_memory()
{
	if (told_no_memory)
		return;
	told_no_memory = true;
	fprintf(stderr, "%s %s\n\n", ST_ER_NO_MEMORY, ST_ER_EXIT);
}

bool is_same(const struct stat &st, file_id id)
{
	return st.st_dev == id.dev && st.st_ino == id.ino;
}

file_id id_of(const struct stat &st)
{
	return file_id{ st.st_dev, st.st_ino };
}

bool is_handled(const struct stat &st, const dir_handle *h)
{
	return h->fd != -1 && is_same(st, file_id{ h->dev, h->ino });
}

void release(dir_handle *h)
{
	close(h->fd);
	h->fd = -1;
}

void give_up(level &l)
{
	if (l.dir != nullptr)
		closedir(l.dir);
	else if (l.fd != -1)
		close(l.fd);
	if (l.fd != -1)
		held--;
	l.dir = nullptr;
	l.fd = -1;
}

// Gives up the held level farthest up but keep; false when there is none.
bool give_up_farthest(size_t keep)
{
	for (size_t i = 0; i < depth; i++) {
		if (i != keep && levels[i].fd != -1) {
			give_up(levels[i]);
			return true;
		}
	}
	return false;
}

// openat within the walk's share of the descriptor table.
int open_for_walk(int at, const char *name, int flags, size_t keep)
{
	if (held >= max_held)
		give_up_farthest(keep);
	int fd;
	while ((fd = openat(at, name, flags)) == -1 &&
	    (errno == EMFILE || errno == ENFILE) && give_up_farthest(keep))
		;
	return fd;
}

// The owner's read, write and search rights for a directory of the run's user
// that lacks them, given through a descriptor of that very directory (of any
// kind when by_path), never through a name that could have been swapped.
void grant_owner(int fd, const struct stat &st, bool by_path)
{
	if ((st.st_mode & S_IRWXU) == S_IRWXU || st.st_uid != geteuid())
		return;
	mode_t mode = (st.st_mode & 07777) | S_IRWXU;
	if (!by_path) {
		fchmod(fd, mode);
		return;
	}
	if (syscall(fchmodat2_call, fd, "", mode, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0)
		return;
	char path[proc_path_max];
	snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	chmod(path, mode);
}

// Opens name below at as a directory to list, when it is the directory
// expected, giving the owner's rights first where the run's user lacks them;
// st gets its status.  With no directory expected, st holds what the name's
// own status said, and is taken for the directory's: a directory swapped in
// since is then never found again, and so left.
int open_listing(int at, const char *name, const file_id *expected, struct stat *st,
    size_t keep)
{
	int fd = open_for_walk(at, name, list_flags, keep);
	if (fd != -1) {
		if (expected == nullptr || (fstat(fd, st) == 0 && is_same(*st, *expected))) {
			grant_owner(fd, *st, false);
			return fd;
		}
		close(fd);
		errno = ENOENT;
		return -1;
	}
	if (errno != EACCES)
		return -1;
	// Neither read nor search is needed to hold the directory itself.
	fd = open_for_walk(at, name, hold_flags, keep);
	if (fd == -1)
		return -1;
	struct stat was;
	bool got = fstat(fd, &was) == 0 && (expected == nullptr ? is_same(was, id_of(*st)) :
	    is_same(was, *expected));
	if (got)
		grant_owner(fd, was, true);
	close(fd);
	if (!got) {
		errno = ENOENT;
		return -1;
	}
	fd = open_for_walk(at, name, list_flags, keep);
	if (fd != -1 && (fstat(fd, st) == -1 || !is_same(*st, id_of(was)))) {
		close(fd);
		errno = ENOENT;
		return -1;
	}
	return fd;
}

// Takes fd as level i, with a listing unless it is to be listed no more.
void hold(size_t i, int fd)
{
	level &l = levels[i];
	l.fd = fd;
	held++;
	if (l.untracked)
		return;
	l.dir = fdopendir(fd);
	if (l.dir == nullptr) {
		if (errno == ENOMEM)
			tell_no_memory();
		l.untracked = true;
	}
}

// Opens name below at as level i, when it still is that directory.
int reopen_at(int at, const char *name, size_t i, size_t keep)
{
	struct stat st;
	return open_listing(at, name, &levels[i].id, &st, keep);
}

// Holds level i again: through ".." of the level below when that is held,
// else down from the top, level by level.  False when it is no longer the
// directory that the walk went through.
bool take_again(size_t i)
{
	int fd = -1;
	if (i + 1 < depth && levels[i + 1].fd != -1)
		fd = reopen_at(levels[i + 1].fd, "..", i, i + 1);
	if (fd == -1) {
		fd = reopen_at(anchor, ".", 0, depth);
		for (size_t k = 1; k <= i && fd != -1; k++) {
			int next = reopen_at(fd, levels[k].name, k, depth);
			close(fd);
			fd = next;
		}
	}
	if (fd == -1)
		return false;
	hold(i, fd);
	return true;
}

bool is_left(const level &l, const char *name)
{
	for (const left_name *n = l.left; n != nullptr; n = n->next)
		if (strcmp(n->name, name) == 0)
			return true;
	return false;
}

void note_left(level &l, const char *name)
{
	size_t size = strlen(name);
	left_name *n = static_cast<left_name *>(malloc(sizeof *n + size));
	if (n == nullptr) {
		tell_no_memory();
		l.untracked = true;
		return;
	}
	memcpy(n->name, name, size + 1);
	n->next = l.left;
	l.left = n;
}

void pop()
{
	level &l = levels[--depth];
	give_up(l);
	free(l.name);
	while (l.left != nullptr) {
		left_name *n = l.left;
		l.left = n->next;
		free(n);
	}
}

bool push(const char *name, int fd, const struct stat &st)
{
	if (depth == capacity) {
		size_t more = capacity == 0 ? 64 : capacity * 2;
		void *p = realloc(levels, more * sizeof *levels);
		if (p == nullptr)
			return false;
		levels = static_cast<level *>(p);
		capacity = more;
	}
	char *copy = nullptr;
	if (name != nullptr && (copy = strdup(name)) == nullptr)
		return false;
	levels[depth] = level{ id_of(st), -1, nullptr, copy, nullptr, false };
	hold(depth++, fd);
	return true;
}

// Removes the entry name of the deepest level, or enters it when it is a
// directory.
void take_entry(const char *name)
{
	size_t i = depth - 1;
	struct stat st;
	if (fstatat(levels[i].fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    S_ISDIR(st.st_mode)) {
		int fd = open_listing(levels[i].fd, name, nullptr, &st, i);
		if (fd != -1) {
			if (push(name, fd, st))
				return;
			close(fd);
			tell_no_memory();
			note_left(levels[i], name);
			return;
		}
		// Unless what took the directory's place since is none.
		if (errno != ENOTDIR && errno != ELOOP) {
			if (errno != ENOENT)
				note_left(levels[i], name);
			return;
		}
	}
	if (remove_file(levels[i].fd, name) == 0 && errno != ENOENT)
		note_left(levels[i], name);
}

// The deepest level is listed to its end: it is removed from the level above,
// held again first.
void leave_level()
{
	size_t i = depth - 2;
	if (levels[i].fd != -1 || take_again(i)) {
		level &child = levels[i + 1];
		give_up(child);
		struct stat st;
		if (unlinkat(levels[i].fd, child.name, AT_REMOVEDIR) == -1 &&
		    fstatat(levels[i].fd, child.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
		    is_same(st, child.id))
			note_left(levels[i], child.name);
	}
	pop();
}

// Empties the directory that fd holds while it is the one whose status is st,
// at any depth and with whatever descriptors are left; false when it cannot
// be listed.
bool empty_tree(int fd, const struct stat &st)
{
	struct stat top;
	const file_id id = id_of(st);
	int list = open_listing(fd, ".", &id, &top, 0);
	if (list == -1 && errno == EACCES) {
		grant_owner(fd, st, true);
		list = open_listing(fd, ".", &id, &top, 0);
	}
	if (list == -1)
		return false;
	if (!push(nullptr, list, top)) {
		close(list);
		tell_no_memory();
		return false;
	}
	anchor = fd;
	while (depth > 0) {
		size_t i = depth - 1;
		if (levels[i].fd == -1 && !take_again(i)) {
			// Moved away: what it still holds goes with it.
			pop();
			continue;
		}
		struct dirent *e = levels[i].dir != nullptr ? readdir(levels[i].dir) : nullptr;
		if (e == nullptr) {
			if (i == 0)
				break;
			leave_level();
			continue;
		}
		if (strcmp(e->d_name, "..") == 0 || strcmp(e->d_name, ".") == 0 ||
		    is_left(levels[i], e->d_name))
			continue;
		take_entry(e->d_name);
	}
	while (depth > 0)
		pop();
	free(levels);
	levels = nullptr;
	capacity = 0;
	anchor = -1;
	return true;
}

// Through the descriptors taken when the workspace was made, or, in a child
// that has closed them, by its path; either way only the directory that was
// made, and its name only while it still names that directory.  The base's
// descriptor is given up for the walk, which may find the table full, and
// the base found again through "..".
void remove_workspace()
{
	int at = handle_fd(&base_handle);
	const char *name = workspace_path;
	const char *slash = strrchr(workspace_path, '/');
	if (at != -1 && slash != nullptr)
		name = slash + 1;
	else
		at = AT_FDCWD;
	const dir_handle base = base_handle;
	int top = handle_fd(&workspace_handle);
	bool own = top == -1;
	if (own)
		top = openat(at, name, hold_flags);
	struct stat st;
	if (top == -1 || fstat(top, &st) == -1 || !is_handled(st, &workspace_handle)) {
		if (own && top != -1)
			close(top);
		return;
	}
	bool by_base = at != AT_FDCWD;
	if (by_base) {
		release(&base_handle);
		at = -1;
	}
	bool listed = empty_tree(top, st);
	if (listed && by_base) {
		struct stat above;
		at = openat(top, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (at != -1 && (fstat(at, &above) == -1 || !is_handled(above, &base))) {
			close(at);
			at = -1;
		}
	}
	if (listed && at != -1 && fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    is_handled(st, &workspace_handle))
		unlinkat(at, name, AT_REMOVEDIR);
	if (by_base && at != -1)
		close(at);
	if (own)
		close(top);
	else
		release(&workspace_handle);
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
	int fd = openat(at, name, hold_flags);
	struct stat st;
	bool listed = fd != -1 && fstat(fd, &st) == 0 && empty_tree(fd, st);
	if (fd != -1)
		close(fd);
	if (!listed)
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
	// Not needed again, and the removal may find the table full.
	if (start != -1)
		release(&start_handle);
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
