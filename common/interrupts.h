// The signals that end a run through the exit sequence (SIGINT, SIGTERM,
// SIGHUP and SIGQUIT) are held back around every call that the sequence must
// not meet half done (heap, stdio, directory streams, fork, atexit), so that
// they take effect only between such calls.  The held_ wrappers are those
// calls, each held on its own.
#ifndef VQ_COMMON_INTERRUPTS_H
#define VQ_COMMON_INTERRUPTS_H

#include <sys/types.h>

#include <dirent.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>

// The signals that the hold blocks.
void ending_signals(sigset_t *set);
// Blocks them; calls nest, and only the outermost one changes the mask.
void hold_signals();
// Undoes one hold_signals(); the outermost one puts back the mask that was in
// force before, so a signal that arrived meanwhile is delivered now.
void release_signals();

void *held_malloc(size_t size);
void *held_calloc(size_t n, size_t size);
void held_free(void *p);

int held_atexit(void (*fn)());

__attribute__((format(printf, 3, 4)))
int held_snprintf(char *buf, size_t size, const char *format, ...);
__attribute__((format(printf, 2, 3)))
int held_fprintf(FILE *stream, const char *format, ...);
int held_fflush(FILE *stream);

pid_t held_fork();
// glibc's getcwd may open a directory stream.
char *held_getcwd(char *buf, size_t size);

DIR *held_opendir(const char *path);
struct dirent *held_readdir(DIR *dir);
int held_closedir(DIR *dir);

#endif
