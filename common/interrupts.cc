// Holding the ending signals back, and the calls that must not be
// interrupted, held.
#include "interrupts.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Written only with the signals held or from the handler's own exit path, which
// never returns to the interrupted flow.
volatile sig_atomic_t g_depth;
sigset_t g_saved;

}  // namespace

void ending_signals(sigset_t *set)
{
	sigemptyset(set);
	sigaddset(set, SIGINT);
	sigaddset(set, SIGTERM);
	sigaddset(set, SIGHUP);
	sigaddset(set, SIGQUIT);
}

// Both keep errno, so that a caller may test it after the call it guarded.
void hold_signals()
{
	if (g_depth++ == 0) {
		int saved_errno = errno;
		sigset_t set;
		ending_signals(&set);
		sigprocmask(SIG_BLOCK, &set, &g_saved);
		errno = saved_errno;
	}
}

void release_signals()
{
	if (g_depth > 0 && --g_depth == 0) {
		int saved_errno = errno;
		sigprocmask(SIG_SETMASK, &g_saved, nullptr);
		errno = saved_errno;
	}
}

void *held_malloc(size_t size)
{
	hold_signals();
	void *p = malloc(size);
	release_signals();
	return p;
}

void *held_calloc(size_t n, size_t size)
{
	hold_signals();
	void *p = calloc(n, size);
	release_signals();
	return p;
}

void held_free(void *p)
{
	hold_signals();
	free(p);
	release_signals();
}

int held_atexit(void (*fn)())
{
	hold_signals();
	int r = atexit(fn);
	release_signals();
	return r;
}

int held_snprintf(char *buf, size_t size, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	hold_signals();
	int n = vsnprintf(buf, size, format, ap);
	release_signals();
	va_end(ap);
	return n;
}

int held_fprintf(FILE *stream, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	hold_signals();
	int n = vfprintf(stream, format, ap);
	release_signals();
	va_end(ap);
	return n;
}

int held_fflush(FILE *stream)
{
	hold_signals();
	int r = fflush(stream);
	release_signals();
	return r;
}

pid_t held_fork()
{
	hold_signals();
	pid_t pid = fork();
	release_signals();
	return pid;
}

char *held_getcwd(char *buf, size_t size)
{
	hold_signals();
	char *r = getcwd(buf, size);
	release_signals();
	return r;
}

DIR *held_opendir(const char *path)
{
	hold_signals();
	DIR *dir = opendir(path);
	release_signals();
	return dir;
}

struct dirent *held_readdir(DIR *dir)
{
	hold_signals();
	struct dirent *e = readdir(dir);
	release_signals();
	return e;
}

int held_closedir(DIR *dir)
{
	hold_signals();
	int r = closedir(dir);
	release_signals();
	return r;
}
