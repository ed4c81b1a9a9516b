/* rusage OUT CMD [ARG]...
 * Runs CMD and appends one line to OUT:
 *   wall_s user_s sys_s maxrss_kib hwm_kib rss_anon_kib rss_file_kib status end_s
 * maxrss_kib is wait4's ru_maxrss (CMD and the children it waited for);
 * hwm_kib, rss_anon_kib and rss_file_kib are CMD's own, sampled from
 * /proc/PID/status every 5 ms (VmHWM as last seen, RssAnon/RssFile at most);
 * end_s is the time of day when CMD was reaped, as date +%s.%N gives it, so
 * that the stretch from a moment that CMD's script stamps to its end can be
 * told. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

static long field(const char *buf, const char *name)
{
	const char *p = strstr(buf, name);
	return p ? strtol(p + strlen(name), NULL, 10) : -1;
}

int main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: rusage OUT CMD [ARG]...\n");
		return 2;
	}
	sigset_t chld;
	sigemptyset(&chld);
	sigaddset(&chld, SIGCHLD);
	sigprocmask(SIG_BLOCK, &chld, NULL);
	struct timespec t0, t1, end;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	pid_t pid = fork();
	if (pid < 0)
		return 2;
	if (pid == 0) {
		sigprocmask(SIG_UNBLOCK, &chld, NULL);
		execvp(argv[2], argv + 2);
		_exit(127);
	}
	char path[64], buf[4096];
	snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
	long hwm = 0, anon = 0, file = 0;
	int status = 0;
	struct rusage ru;
	for (;;) {
		pid_t r = wait4(pid, &status, WNOHANG, &ru);
		if (r == pid)
			break;
		if (r < 0)
			return 2;
		FILE *f = fopen(path, "r");
		if (f) {
			size_t n = fread(buf, 1, sizeof buf - 1, f);
			fclose(f);
			buf[n] = 0;
			long v;
			if ((v = field(buf, "VmHWM:")) > 0) hwm = v;
			if ((v = field(buf, "RssAnon:")) > anon) anon = v;
			if ((v = field(buf, "RssFile:")) > file) file = v;
		}
		struct timespec d = {0, 5000000};
		sigtimedwait(&chld, NULL, &d);
	}
	clock_gettime(CLOCK_MONOTONIC, &t1);
	clock_gettime(CLOCK_REALTIME, &end);
	double wall = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
	FILE *out = fopen(argv[1], "a");
	if (!out)
		return 2;
	fprintf(out, "%.4f %.4f %.4f %ld %ld %ld %ld %d %lld.%06ld\n", wall,
		ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6,
		ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6,
		ru.ru_maxrss, hwm, anon, file,
		WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
		(long long)end.tv_sec, end.tv_nsec / 1000);
	fclose(out);
	return 0;
}
