// The launcher's routines and file-level state, shared by main.cc and the
// unit tests.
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

// "-h", "--help", "--install_path=": checked by main, printed by show_usage.
extern const char *const option_words[3];

// Heap string or null; released by free_workspace_path.
extern char *workspace_path;
extern char start_dir[start_dir_size];
// Heap array of heap strings ending in a null pointer.
extern char **installer_argv;

void show_usage(int flag);
void on_sigint(int sig);

int compare_fd(const void *a, const void *b);
// ceil(log10(pid)) + 1: never fewer than the pid's decimal digits.
int digit_allowance(pid_t pid);
// Formats "/proc/<pid>/fd" into buf (proc_path_max bytes), bounded by
// digit_allowance(pid) + 11; returns what snprintf returned.
int proc_fd_path(char *buf, pid_t pid);
// The sweep's upper bound from getrlimit's result and its answer.
uint32_t sweep_limit(int rc, const struct rlimit *rl);
void close_other_fds(const int32_t *keep, uint32_t count);

int remove_file(const char *path);
int remove_tree(const char *path);

void free_workspace_path();
void cleanup_workspace();
void free_installer_argv();

#endif
