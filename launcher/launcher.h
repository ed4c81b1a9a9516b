// The launcher's routines and file-level state, shared by main.cc and the
// unit tests, grouped by the file that defines them.
#ifndef VQ_LAUNCHER_LAUNCHER_H
#define VQ_LAUNCHER_LAUNCHER_H

#include <sys/resource.h>
#include <sys/types.h>

#include <signal.h>
#include <stdint.h>

static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8,
    "status reads and listings must work at 64-bit width");

constexpr int start_dir_size = 4096;
// Room for "/proc/<pid>/fd" with any pid_t.
constexpr int proc_path_max = 32;

// usage.cc

// "-h", "--help", "--install_path=": checked by main, printed by show_usage.
extern const char *const option_words[3];
void show_usage(int flag);

// signals.cc

// The archive-tool child and the script's child while they may run, else 0.
extern volatile sig_atomic_t archive_tool;
extern volatile sig_atomic_t script_child;

void on_sigint(int sig);
// SIGTERM, SIGHUP and SIGQUIT: the exit handlers run, then the signal ends
// the process.  While the script runs, it is passed on to the script (unless
// the terminal sent it to the whole group) and the launcher ends by it only
// once the script has ended.
void on_terminate(int sig, siginfo_t *info, void *context);
// SIGINT to on_sigint, SIGTERM, SIGHUP and SIGQUIT to on_terminate unless
// they were inherited as ignored, SIGPIPE ignored and SIGCHLD at its default
// for the launcher's run; what was inherited is kept for the children.
void route_signals();
// In a child about to start its program: the dispositions as inherited.
void restore_inherited_signals();

// fds.cc

int compare_fd(const void *a, const void *b);
// ceil(log10(pid)) + 1: never fewer than the pid's decimal digits.
int digit_allowance(pid_t pid);
// Formats "/proc/<pid>/fd" into buf (proc_path_max bytes), bounded by
// digit_allowance(pid) + 11; returns what snprintf returned.
int proc_fd_path(char *buf, pid_t pid);
// The sweep's upper bound from getrlimit's result and its answer.
uint32_t sweep_limit(int rc, const struct rlimit *rl);
void close_other_fds(const int32_t *keep, uint32_t count);
// Puts /dev/null on each of 0, 1 and 2 that is closed, so that no descriptor
// the launcher opens later is taken for a standard one.
void open_standard_fds();

// trust.cc

// False only when every directory and link on the way to path, from "/"
// down, belongs to root or to us and no one else may write to a directory
// but where the sticky bit keeps others' renames to their own entries.
bool others_may_redirect(const char *path);

// cleanup.cc

// Heap string or null; released by free_workspace_path.
extern char *workspace_path;
extern char start_dir[start_dir_size];
// Heap array of heap strings ending in a null pointer.
extern char **installer_argv;

// A directory held by a descriptor for the clean-up, with the identity it had
// when opened, so that a number closed or taken by another file since is
// never acted on.  fd is -1 while nothing is held.
struct dir_handle {
	int fd;
	dev_t dev;
	ino_t ino;
};
extern dir_handle start_handle;
extern dir_handle base_handle;
extern dir_handle workspace_handle;
// Opens name, relative to the directory at, as a directory without read
// access, following a final symbolic link only when follow is set; 1 when h
// holds it.
int open_handle(dir_handle *h, int at, const char *name, bool follow);
// h's descriptor while it is still the directory opened, else -1.
int handle_fd(const dir_handle *h);

// name is relative to the directory at (or AT_FDCWD); neither follows a
// symbolic link, whatever the depth.
int remove_file(int at, const char *name);
int remove_tree(int at, const char *name);

void free_workspace_path();
void cleanup_workspace();
void free_installer_argv();

#endif
