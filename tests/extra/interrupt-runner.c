/*
 * interrupt-runner INSTALLER WORKDIR RUNS PARALLEL BOUND_S DEADLINE_S [waits]
 *
 * Starts INSTALLER RUNS times, at most PARALLEL at once, each in a session
 * and process group of its own with a private TMPDIR, and sends a signal to
 * the group at moments spread over the whole run: SIGINT, SIGTERM, SIGHUP
 * and SIGQUIT in turn, run by run.  A few unsignalled runs first measure how long a run
 * takes.  With "waits", the installer's script waits for the signal: each run
 * is signalled a moment after its script has marked its start (VQ_MARK), and
 * every other run a second time, with the same signal, while the exit
 * handlers remove the workspace; half of the SIGTERM, SIGHUP and SIGQUIT runs
 * are sent to the launcher alone, which passes the signal on to the script.
 *
 * Every run must end within BOUND_S seconds and leave its TMPDIR empty.  On
 * SIGINT it ends by itself with status 1, or by SIGINT only when that came
 * before the handler was installed; on SIGTERM, SIGHUP or SIGQUIT it ends by
 * that signal.  Status 0, which says that main had returned, is a fault where the
 * signal came with most of the run still ahead.  No new run starts after
 * DEADLINE_S.  Prints a breakdown per signal and phase, then "N runs, L
 * leftovers, H hangs, K killed", where K counts the runs that ended by a
 * signal they should not have, and exits 1 on any fault.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MAX_RUNS = 2000, N_SIGNALS = 4 };

static const int signals[N_SIGNALS] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
static const char *const signal_name[N_SIGNALS] = { "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT" };

enum phase { P_NONE, P_EARLY, P_START, P_PAUSE, P_UNPACK, P_SCRIPT, P_BETWEEN, P_GONE, P_COUNT };
static const char *const phase_name[P_COUNT] = {
	"not signalled", "before handler", "start", "pause", "unpack", "script", "between/exit",
	"after exit",
};

struct run {
	pid_t pid;
	int launched, exited, done, hung;
	int status;
	long long t0, d1, d2, end, checked, after_mark, marked;
	int sent, sig;
	int alone; /* the signal goes to the launcher alone, not its group */
	enum phase phase;
	char dir[4096];
};

static struct run runs[MAX_RUNS];
static const char *installer;
static char installer_comm[16];

static long long now_us(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static void sleep_us(long long us)
{
	struct timespec ts = { us / 1000000, (us % 1000000) * 1000 };
	nanosleep(&ts, NULL);
}

static void die(const char *what)
{
	perror(what);
	exit(2);
}

/* Reads /proc/PID/NAME into buf as one string; its length, or 0 when unreadable. */
static ssize_t read_proc(const char *pid, const char *name, char *buf, size_t size)
{
	char path[300];
	snprintf(path, sizeof path, "/proc/%s/%s", pid, name);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return 0;
	ssize_t n = read(fd, buf, size - 1);
	close(fd);
	if (n <= 0)
		return 0;
	buf[n] = '\0';
	return n;
}

/* Reads pid, comm, state, ppid and pgrp from /proc/PID/stat. */
static int read_stat(const char *pid, char *comm, char *state, int *ppid, int *pgrp)
{
	char buf[512];
	if (read_proc(pid, "stat", buf, sizeof buf) == 0)
		return 0;
	char *open_paren = strchr(buf, '('), *close_paren = strrchr(buf, ')');
	if (!open_paren || !close_paren || close_paren < open_paren)
		return 0;
	size_t len = (size_t)(close_paren - open_paren - 1);
	if (len > 15)
		len = 15;
	memcpy(comm, open_paren + 1, len);
	comm[len] = '\0';
	return sscanf(close_paren + 1, " %c %d %d", state, ppid, pgrp) == 3;
}

static int workspace_state(const struct run *r)
{
	/* 0: no workspace, 1: workspace, 2: workspace with the unpacked script */
	char tmp[4200];
	snprintf(tmp, sizeof tmp, "%s/tmp", r->dir);
	DIR *d = opendir(tmp);
	if (!d)
		return 0;
	int found = 0;
	struct dirent *e;
	while ((e = readdir(d))) {
		if (strncmp(e->d_name, "vorpane.", 8) == 0) {
			char script[8400];
			struct stat st;
			snprintf(script, sizeof script, "%s/%s/VexilQuelto/INSTALL", tmp, e->d_name);
			found = stat(script, &st) == 0 ? 2 : 1;
			break;
		}
	}
	closedir(d);
	return found;
}

/* Whether the process catches SIG, from its SigCgt line. */
static int catches(pid_t pid, int sig)
{
	char id[24], buf[2048];
	snprintf(id, sizeof id, "%d", (int)pid);
	if (read_proc(id, "status", buf, sizeof buf) == 0)
		return 0;
	char *line = strstr(buf, "\nSigCgt:");
	return line && (strtoull(line + 8, NULL, 16) >> (sig - 1) & 1);
}

/* What the run is doing just before the signal; cheap, so as not to delay it. */
static enum phase classify_before(const struct run *r)
{
	char comm[16], state;
	int ppid, pgrp;
	char self[32];
	snprintf(self, sizeof self, "%d", (int)r->pid);
	if (!read_stat(self, comm, &state, &ppid, &pgrp) || state == 'Z')
		return P_GONE;
	if (!catches(r->pid, signals[r->sig]))
		return P_EARLY;
	return P_NONE;
}

/* Whether the process runs "tar -xf -", the archive tool of the launcher. */
static int reads_stdin(const char *pid)
{
	char buf[256];
	ssize_t n = read_proc(pid, "cmdline", buf, sizeof buf);
	if (n == 0)
		return 0;
	const char *arg = buf;
	for (int i = 0; i < 2 && arg < buf + n; ++i)
		arg += strlen(arg) + 1;
	return arg < buf + n && strcmp(arg, "-") == 0;
}

/* Refines the phase from the other members of the run's process group.  After
 * SIGINT they stay listed (as zombies, or handed to us as orphans) for a
 * moment, so this can wait until the signal is sent; on SIGTERM and SIGHUP the
 * launcher kills and reaps the archive tool at once, so for them it comes
 * just before. */
static enum phase classify_group(const struct run *r, enum phase before, int ws)
{
	if (before != P_NONE)
		return before;
	enum phase child = P_NONE;
	DIR *d = opendir("/proc");
	if (!d)
		die("/proc");
	struct dirent *e;
	while ((e = readdir(d))) {
		char comm[16], state;
		int ppid, pgrp;
		if (e->d_name[0] < '0' || e->d_name[0] > '9' || atoi(e->d_name) == r->pid)
			continue;
		if (!read_stat(e->d_name, comm, &state, &ppid, &pgrp) || pgrp != r->pid)
			continue;
		enum phase p;
		if (strcmp(comm, installer_comm) == 0)
			p = ws == 2 ? P_SCRIPT : P_PAUSE;
		/* One still dying, handed to us, may no longer show its command line. */
		else if (strcmp(comm, "tar") == 0 &&
			 (ppid == r->pid || ppid == getpid() || reads_stdin(e->d_name)))
			p = P_UNPACK;
		else
			p = P_SCRIPT;
		if (child == P_NONE || p == P_SCRIPT)
			child = p;
	}
	closedir(d);
	if (child != P_NONE)
		return child;
	return ws == 0 && now_us() - r->t0 < 2000000 ? P_START : P_BETWEEN;
}

static void launch(struct run *r)
{
	char tmp[4200], dest[4200], log[4200], mark[4200], arg[4300];
	snprintf(tmp, sizeof tmp, "%s/tmp", r->dir);
	snprintf(dest, sizeof dest, "%s/dest", r->dir);
	snprintf(log, sizeof log, "%s/log", r->dir);
	snprintf(mark, sizeof mark, "%s/mark", r->dir);
	snprintf(arg, sizeof arg, "--install_path=%s", dest);
	if (mkdir(r->dir, 0755) != 0 || mkdir(tmp, 0700) != 0)
		die(r->dir);

	int sync[2];
	if (pipe2(sync, O_CLOEXEC) != 0)
		die("pipe2");
	pid_t pid = fork();
	if (pid < 0)
		die("fork");
	if (pid == 0) {
		close(sync[0]);
		int in = open("/dev/null", O_RDONLY);
		int out = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (setsid() < 0 || in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
		    dup2(out, 2) < 0 || setenv("TMPDIR", tmp, 1) != 0 || setenv("VQ_MARK", mark, 1) != 0)
			_exit(127);
		close(in);
		close(out);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, NULL);
		for (int i = 0; i < N_SIGNALS; ++i)
			signal(signals[i], SIG_DFL);
		execl(installer, installer, arg, (char *)NULL);
		int err = errno;
		if (write(sync[1], &err, sizeof err) < 0)
			_exit(127);
		_exit(127);
	}
	close(sync[1]);
	int err = 0;
	ssize_t n;
	do
		n = read(sync[0], &err, sizeof err);
	while (n < 0 && errno == EINTR);
	close(sync[0]);
	if (n > 0) {
		errno = err;
		die(installer);
	}
	r->pid = pid;
	r->t0 = now_us();
	r->launched = 1;
}

static int tree_empty(const char *path)
{
	DIR *d = opendir(path);
	if (!d)
		return 1;
	int empty = 1;
	struct dirent *e;
	while ((e = readdir(d))) {
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) {
			fprintf(stderr, "leftover: %s/%s\n", path, e->d_name);
			empty = 0;
		}
	}
	closedir(d);
	return empty;
}

static void backtrace_group(pid_t pgid)
{
	DIR *d = opendir("/proc");
	if (!d)
		return;
	struct dirent *e;
	while ((e = readdir(d))) {
		char comm[16], state;
		int ppid, pgrp;
		if (e->d_name[0] < '0' || e->d_name[0] > '9')
			continue;
		if (!read_stat(e->d_name, comm, &state, &ppid, &pgrp) || pgrp != pgid)
			continue;
		fprintf(stderr, "--- process %s (%s), state %c, parent %d\n", e->d_name, comm, state, ppid);
		char cmd[1024];
		snprintf(cmd, sizeof cmd,
			 "gdb -q -batch -p %s -ex 'thread apply all bt full' </dev/null >&2 2>&1 ||"
			 " cat /proc/%s/stack >&2", e->d_name, e->d_name);
		if (system(cmd) != 0)
			fprintf(stderr, "(no backtrace)\n");
	}
	closedir(d);
}

/* Reaps every child that has ended: our runs and orphans of their groups. */
static void reap(int count)
{
	int status;
	pid_t pid;
	while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
		for (int i = 0; i < count; ++i) {
			if (runs[i].launched && !runs[i].exited && runs[i].pid == pid) {
				runs[i].exited = 1;
				runs[i].status = status;
				runs[i].end = now_us();
				break;
			}
		}
	}
}

/* Drives runs[first..first+n) to their ends, at most PARALLEL at a time. */
static int drive(int first, int n, int parallel, long long bound, long long deadline)
{
	int next = first, running = 0, finished = 0, last = first + n;
	while (finished < last - first) {
		long long now = now_us();
		if (now > deadline && next < last) {
			fprintf(stderr, "time is up: %d of %d runs not started\n", last - next, last - first);
			finished += last - next;
			last = next;
			continue;
		}
		/* One start per round, so that signals already due are not late. */
		if (running < parallel && next < last) {
			launch(&runs[next]);
			++next;
			++running;
		}
		for (int i = first; i < next; ++i) {
			struct run *r = &runs[i];
			if (r->done)
				continue;
			now = now_us();
			if (!r->exited && r->after_mark >= 0 && r->sent == 0) {
				struct stat st;
				char mark[4200];
				snprintf(mark, sizeof mark, "%s/mark", r->dir);
				if (!r->marked && now - r->checked > 2000) {
					r->checked = now;
					if (stat(mark, &st) == 0)
						r->marked = now;
				}
				if (r->marked && now >= r->marked + r->after_mark)
					r->d1 = now - r->t0;
			}
			if (!r->exited && r->d1 >= 0 && r->sent == 0 && now >= r->t0 + r->d1) {
				enum phase before = classify_before(r);
				int ws = before == P_NONE ? workspace_state(r) : 0, sig = signals[r->sig];
				if (sig != SIGINT)
					r->phase = classify_group(r, before, ws);
				kill(r->alone ? r->pid : -r->pid, sig);
				r->sent = 1;
				if (sig == SIGINT)
					r->phase = classify_group(r, before, ws);
				if (r->after_mark >= 0 && r->phase != P_GONE)
					r->phase = P_SCRIPT;
			}
			if (!r->exited && r->d2 > 0 && r->sent == 1 && now >= r->t0 + r->d1 + r->d2) {
				kill(r->alone ? r->pid : -r->pid, signals[r->sig]);
				r->sent = 2;
			}
			if (!r->hung && now - r->t0 > bound) {
				fprintf(stderr, "run %d (pid %d) still there after %lld s%s:\n", i, (int)r->pid,
					bound / 1000000, r->exited ? " (its group)" : "");
				backtrace_group(r->pid);
				kill(-r->pid, SIGKILL);
				r->hung = 1;
				while (!r->exited) {
					reap(next);
					sleep_us(1000);
				}
			}
			if (r->exited && kill(-r->pid, 0) != 0 && errno == ESRCH) {
				char tmp[4200];
				snprintf(tmp, sizeof tmp, "%s/tmp", r->dir);
				r->done = tree_empty(tmp) ? 1 : 2;
				--running;
				++finished;
			}
		}
		reap(next);
		sleep_us(200);
	}
	return last;
}

static const char *describe(int status, char *buf, size_t size)
{
	if (WIFEXITED(status))
		snprintf(buf, size, "status %d", WEXITSTATUS(status));
	else if (WIFSIGNALED(status))
		snprintf(buf, size, "killed by signal %d", WTERMSIG(status));
	else
		snprintf(buf, size, "wait status %#x", status);
	return buf;
}

enum verdict { V_END, V_ZERO, V_EARLY, V_KILLED, V_ODD };

/*
 * The end the run's signal calls for is V_END: status 1 for SIGINT, that same
 * signal for the others.  Status 0 means the signal came after main had
 * returned, and was held; it is a fault where most of the run was still
 * ahead.  For a fault of V_ODD, *why says what was wrong beyond the status,
 * or is empty.
 */
static enum verdict judge(const struct run *r, int waits, const char **why)
{
	int sig = signals[r->sig], st = r->status;
	*why = "";
	if (WIFSIGNALED(st)) {
		if (WTERMSIG(st) != sig || r->sent == 0)
			return V_KILLED;
		if (sig == SIGINT)
			return r->phase == P_EARLY ? V_EARLY : V_KILLED;
		return V_END;
	}
	if (!WIFEXITED(st) || WEXITSTATUS(st) > 1 || (WEXITSTATUS(st) == 1 && sig != SIGINT))
		return V_ODD;
	if (waits && r->sent == 0) {
		*why = " before its script marked its start";
		return V_ODD;
	}
	if (WEXITSTATUS(st) == 1)
		return V_END;
	if (waits || r->phase == P_EARLY || r->phase == P_START || r->phase == P_PAUSE) {
		*why = ", though main had not returned";
		return V_ODD;
	}
	return V_ZERO;
}

int main(int argc, char **argv)
{
	if (argc != 7 && !(argc == 8 && strcmp(argv[7], "waits") == 0)) {
		fprintf(stderr, "usage: %s INSTALLER WORKDIR RUNS PARALLEL BOUND_S DEADLINE_S [waits]\n",
			argv[0]);
		return 2;
	}
	setvbuf(stdout, NULL, _IOLBF, 0);
	installer = argv[1];
	const char *work = argv[2];
	int count = atoi(argv[3]), parallel = atoi(argv[4]), waits = argc == 8;
	long long bound = atoll(argv[5]) * 1000000, deadline = now_us() + atoll(argv[6]) * 1000000;
	enum { K = 3 };
	/* Slow runs come in tenths; with "waits", every signal is to meet one
	 * send and two, to the group and to the launcher alone. */
	int fewest = waits ? 4 * N_SIGNALS : 10;
	if (count < fewest || count > MAX_RUNS - K || parallel < 1) {
		fprintf(stderr, "interrupt-runner: RUNS must be %d to %d, PARALLEL at least 1\n", fewest,
			MAX_RUNS - K);
		return 2;
	}
	const char *base = strrchr(installer, '/');
	snprintf(installer_comm, sizeof installer_comm, "%s", base ? base + 1 : installer);
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
		die("prctl");
	/* A quit would have every program of the group write a core. */
	struct rlimit no_core = { 0, 0 };
	if (setrlimit(RLIMIT_CORE, &no_core) != 0)
		die("setrlimit");

	for (int i = 0; i < MAX_RUNS; ++i)
		runs[i].after_mark = -1;

	/* Side by side, unsignalled runs measure how long a run takes. */
	long long longest = 0;
	if (!waits) {
		int faults = 0;
		for (int i = 0; i < K; ++i) {
			runs[i].d1 = -1;
			snprintf(runs[i].dir, sizeof runs[i].dir, "%s/unsignalled.%d", work, i);
		}
		drive(0, K, K, bound, deadline);
		for (int i = 0; i < K; ++i) {
			char buf[64];
			struct run *r = &runs[i];
			if (r->hung || r->done != 1 || !WIFEXITED(r->status) || WEXITSTATUS(r->status) != 0) {
				fprintf(stderr, "unsignalled run %d: %s%s%s; see %s/log\n", i,
					describe(r->status, buf, sizeof buf), r->hung ? ", hung" : "",
					r->done == 2 ? ", left a workspace" : "", r->dir);
				++faults;
			}
			if (r->end - r->t0 > longest)
				longest = r->end - r->t0;
		}
		printf("an unsignalled run takes %.2f s\n", longest / 1e6);
		if (faults)
			return 1;
	}

	if (waits) {
		/* Up to 0.3 s after the script's mark; every other run a second
		 * time 5 to 150 ms later, while the workspace is being removed. */
		for (int i = 0; i < count; ++i) {
			struct run *r = &runs[K + i];
			snprintf(r->dir, sizeof r->dir, "%s/run.%d", work, i);
			r->sig = i % N_SIGNALS;
			r->d1 = -1;
			r->after_mark = (long long)i * 300000 / count;
			r->d2 = (i / N_SIGNALS) % 2 == 1 ? ((i / 2) % 30 + 1) * 5000 : 0;
			r->alone = signals[r->sig] != SIGINT && (i / (2 * N_SIGNALS)) % 2 == 1;
		}
	} else {
		/*
		 * Moments, from a run's length E: every tenth run in the first
		 * milliseconds; another tenth around E, where main returns and the exit
		 * handlers run; four tenths evenly over the whole run, and four tenths
		 * evenly over its last quarter, past the pause, where decoding,
		 * unpacking and the script take their turns.  Every fourth run gets its
		 * signal a second time a few milliseconds after the first.  The signal
		 * goes round SIGINT, SIGTERM, SIGHUP, SIGQUIT, which every one of these
		 * classes meets in turn.
		 */
		int whole = 0, tail = 0;
		for (int i = 0; i < count; ++i) {
			if (i % 10 == 1 || i % 10 == 3 || i % 10 == 7 || i % 10 == 9)
				++whole;
			else if (i % 10 != 0 && i % 10 != 5)
				++tail;
		}
		int w = 0, t = 0;
		for (int i = 0; i < count; ++i) {
			struct run *r = &runs[K + i];
			snprintf(r->dir, sizeof r->dir, "%s/run.%d", work, i);
			r->sig = i % N_SIGNALS;
			if (i % 10 == 0)
				r->d1 = (i / 10) * 250;
			else if (i % 10 == 5)
				r->d1 = longest - 300000 + (long long)(i / 10) * 400000 / (count / 10 + 1);
			else if (i % 10 == 1 || i % 10 == 3 || i % 10 == 7 || i % 10 == 9)
				r->d1 = (long long)w++ * longest / whole;
			else
				r->d1 = longest * 3 / 4 + (long long)t++ * longest / 4 / tail;
			if (r->d1 < 0)
				r->d1 = 0;
			r->d2 = (i / N_SIGNALS) % 4 == 1 ? (i % 7 + 1) * 1000 : 0;
		}
	}
	int last = drive(K, count, parallel, bound, deadline);

	int done = 0, leftovers = 0, hangs = 0, killed = 0, odd = 0, early = 0;
	int per_signal[N_SIGNALS] = { 0 }, faults[N_SIGNALS] = { 0 };
	int by_phase[N_SIGNALS][P_COUNT][2] = { { { 0 } } };
	for (int i = K; i < last; ++i) {
		struct run *r = &runs[i];
		const char *sig = signal_name[r->sig], *why;
		char buf[64], when[64];
		++done;
		++per_signal[r->sig];
		if (r->hung) {
			++hangs;
			++faults[r->sig];
			continue;
		}
		if (r->sent)
			snprintf(when, sizeof when, "signalled at %.3f s, %s", r->d1 / 1e6, phase_name[r->phase]);
		else
			snprintf(when, sizeof when, "not signalled");
		if (r->done == 2) {
			++leftovers;
			fprintf(stderr, "run %d, %s: left a workspace (%s)\n", i - K, sig, when);
		}
		enum verdict v = judge(r, waits, &why);
		if (v == V_KILLED || v == V_ODD) {
			if (v == V_KILLED)
				++killed;
			else
				++odd;
			fprintf(stderr, "run %d, %s: %s%s (%s); see %s/log\n", i - K, sig,
				describe(r->status, buf, sizeof buf), why, when, r->dir);
		} else if (v == V_EARLY) {
			++early;
		} else {
			by_phase[r->sig][r->phase][v == V_ZERO]++;
		}
		if (r->done == 2 || v == V_KILLED || v == V_ODD)
			++faults[r->sig];
	}
	for (int s = 0; s < N_SIGNALS; ++s) {
		char end[32];
		if (s == 0)
			snprintf(end, sizeof end, "status 1");
		else
			snprintf(end, sizeof end, "ended by %s", signal_name[s]);
		printf("%s: %d runs, %d faulty; signalled in phase: %s / status 0\n", signal_name[s],
		       per_signal[s], faults[s], end);
		for (int p = 0; p < P_COUNT; ++p)
			if (by_phase[s][p][0] + by_phase[s][p][1])
				printf("  %-14s %4d / %d\n", phase_name[p], by_phase[s][p][0], by_phase[s][p][1]);
		if (s == 0 && early)
			printf("  %d ended by SIGINT itself before the handler was installed\n", early);
	}
	printf("%d runs, %d leftovers, %d hangs, %d killed", done, leftovers, hangs, killed);
	if (odd)
		printf(", %d other statuses", odd);
	printf("\n");
	return leftovers || hangs || killed || odd || done < count ? 1 : 0;
}
