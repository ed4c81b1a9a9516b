// The launcher's routines and file-level state, shared by main.cc and the
// unit tests, grouped by the file that defines them.
#ifndef VQ_LAUNCHER_LAUNCHER_H
#define VQ_LAUNCHER_LAUNCHER_H

#include <sys/resource.h>
#include <sys/types.h>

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

void on_sigint(int sig);
// SIGINT to on_sigint, SIGPIPE ignored and SIGCHLD at its default for the
// launcher's run; the inherited two are kept for the children.
void route_signals();
// In a child about to start its program: SIGPIPE and SIGCHLD as inherited.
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

// cleanup.cc

// Heap string or null; released by free_workspace_path.
extern char *workspace_path;
extern char start_dir[start_dir_size];
// Heap array of heap strings ending in a null pointer.
extern char **installer_argv;

int remove_file(const char *path);
int remove_tree(const char *path);

void free_workspace_path();
void cleanup_workspace();
void free_installer_argv();

#endif
