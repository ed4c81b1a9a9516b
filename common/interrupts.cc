// Holding SIGINT back, and the calls that must not be interrupted, held.
#include "interrupts.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Written only with SIGINT blocked or from the handler's own exit path, which
// never returns to the interrupted flow.
volatile sig_atomic_t g_depth;
sigset_t g_saved;

}  // namespace

// Both keep errno, so that a caller may test it after the call it guarded.
void hold_sigint()
{
	if (g_depth++ == 0) {
		int saved_errno = errno;
		sigset_t set;
		sigemptyset(&set);
		sigaddset(&set, SIGINT);
		sigprocmask(SIG_BLOCK, &set, &g_saved);
		errno = saved_errno;
	}
}

void release_sigint()
{
	if (g_depth > 0 && --g_depth == 0) {
		int saved_errno = errno;
		sigprocmask(SIG_SETMASK, &g_saved, nullptr);
		errno = saved_errno;
	}
}

void *held_malloc(size_t size)
{
	hold_sigint();
	void *p = malloc(size);
	release_sigint();
	return p;
}

void *held_calloc(size_t n, size_t size)
{
	hold_sigint();
	void *p = calloc(n, size);
	release_sigint();
	return p;
}

void held_free(void *p)
{
	hold_sigint();
	free(p);
	release_sigint();
}

int held_atexit(void (*fn)())
{
	hold_sigint();
	int r = atexit(fn);
	release_sigint();
	return r;
}

int held_snprintf(char *buf, size_t size, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	hold_sigint();
	int n = vsnprintf(buf, size, format, ap);
	release_sigint();
	va_end(ap);
	return n;
}

int held_fprintf(FILE *stream, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	hold_sigint();
	int n = vfprintf(stream, format, ap);
	release_sigint();
	va_end(ap);
	return n;
}

int held_fflush(FILE *stream)
{
	hold_sigint();
	int r = fflush(stream);
	release_sigint();
	return r;
}

pid_t held_fork()
{
	hold_sigint();
	pid_t pid = fork();
	release_sigint();
	return pid;
}

char *held_getcwd(char *buf, size_t size)
{
	hold_sigint();
	char *r = getcwd(buf, size);
	release_sigint();
	return r;
}

DIR *held_opendir(const char *path)
{
	hold_sigint();
	DIR *dir = opendir(path);
	release_sigint();
	return dir;
}

struct dirent *held_readdir(DIR *dir)
{
	hold_sigint();
	struct dirent *e = readdir(dir);
	release_sigint();
	return e;
}

int held_closedir(DIR *dir)
{
	hold_sigint();
	int r = closedir(dir);
	release_sigint();
	return r;
}
