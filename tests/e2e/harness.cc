// The end-to-end tests' harness: starting, watching and ending the built installers.
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// Launches a program from a Launch description, waits for it with a deadline and collects its exit
// status and captured output as an Outcome. start opens the capture files and forks; the child
// sets itself up in become_launcher and execs, while finish waits, kills the group on a timeout
// and reads the captures. Other helpers look at live processes through /proc and parse the records
// that probes write. The E2e fixture ties this together: SetUp makes the directories and has
// orphaned descendants handed to the test process, start_tracked notes each group, and TearDown
// kills and reaps them before the tree goes.
std::string bin_path(const std::string &name)
{
	return std::string(VQ_BIN_DIR) + "/" + name;
}

long long file_size(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string real_path(const std::string &path)
{
	char buf[PATH_MAX];
	return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

long long monotonic_ns()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::string env_get(const std::vector<std::string> &env, const std::string &name)
{
	// The "=" is part of the comparison, so asking for PATH does not match PATHS=x. The first
	// match wins, and an unset name looks the same as an empty value.
	for (const std::string &e : env)
		if (e.compare(0, name.size() + 1, name + "=") == 0)
			return e.substr(name.size() + 1);
	return std::string();
}

void env_unset(std::vector<std::string> &env, const std::string &name)
{
	// The index moves on only when nothing was erased, since erasing shifts the next entry into
	// place i. Repeated entries of one name all go.
	for (size_t i = 0; i < env.size();) {
		if (env[i].compare(0, name.size() + 1, name + "=") == 0)
			env.erase(env.begin() + static_cast<long>(i));
		else
			++i;
	}
}

void env_set(std::vector<std::string> &env, const std::string &name, const std::string &value)
{
	env_unset(env, name);
	env.push_back(name + "=" + value);
}

namespace {

void close_from_3()
{
#ifdef SYS_close_range
	// Closes everything from 3 up in one call. If the kernel refuses it, the loop below closes the
	// numbers one by one up to the soft limit.
	if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
		return;
#endif
	rlimit rl;
	long top = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? static_cast<long>(rl.rlim_cur) : 65536;
	for (long fd = 3; fd < top; ++fd)
		close(static_cast<int>(fd));
}

// One component at a time, so that a directory deeper than any path the
// system takes can be the start directory.
bool change_dir(const std::string &path)
{
	if (path[0] == '/' && chdir("/") != 0)
		return false;
	size_t from = 0;
	while (from < path.size()) {
		size_t to = path.find('/', from);
		if (to == std::string::npos)
			to = path.size();
		// Empty components are skipped, so "/a//b/" means chdir to "/", then "a", then "b".
		if (to > from && chdir(path.substr(from, to - from).c_str()) != 0)
			return false;
		from = to + 1;
	}
	return true;
}

// Runs between fork and exec in a single-threaded test process.
[[noreturn]] void become_launcher(const Launch &l, int in, int out, int err, char **argv, char **envp)
{
	// Without a terminal the child leads a new group in the same session. With one it needs setsid
	// instead, because only a session leader can take a controlling terminal; that makes it a
	// group leader too.
	if (l.terminal.empty()) {
		setpgid(0, 0);
	} else {
		int tty = -1;
		if (setsid() < 0 || (tty = open(l.terminal.c_str(), O_RDWR)) < 0 ||
		    ioctl(tty, TIOCSCTTY, 0) != 0)
			_exit(127);
		close(tty);
	}
	// The three files were opened close-on-exec; the copies dup2 makes lack that flag and so
	// survive the exec.
	if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
		_exit(127);
	// With the read end closed, a write to fd raises SIGPIPE, or fails with EPIPE where that
	// signal is ignored.
	for (int fd : l.dead_pipes) {
		int p[2];
		if (pipe(p) != 0 || dup2(p[1], fd) < 0)
			_exit(127);
		close(p[0]);
		close(p[1]);
	}
	// This follows the pipes, because pipe() would otherwise take the numbers freed here.
	for (int fd : l.closed)
		close(fd);
	// This must come before the extra descriptors are made, or it would close them again.
	close_from_3();
	for (int fd : l.extra_fds) {
		rlimit rl;
		// dup2 refuses a number at or above the soft limit: fd 5000 under a limit of 1024 needs
		// the limit raised first, as far as the hard one allows.
		if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur <= static_cast<rlim_t>(fd)) {
			rl.rlim_cur = rl.rlim_max;
			setrlimit(RLIMIT_NOFILE, &rl);
		}
		int null_fd = open("/dev/null", O_RDONLY);
		if (null_fd < 0 || dup2(null_fd, fd) < 0)
			_exit(127);
		if (null_fd != fd)
			close(null_fd);
	}
	// Set after the extra descriptors, which stay open even if the new limit is below their
	// numbers. Zero leaves a limit as inherited; a stack_kib of 8192 becomes 8388608 bytes. Only
	// the soft limit changes, and a value above the hard one ends the child with 127.
	for (auto limit : {std::make_pair(RLIMIT_STACK, l.stack_kib * 1024), std::make_pair(RLIMIT_NOFILE, l.nofile)}) {
		rlimit rl;
		if (limit.second == 0)
			continue;
		if (getrlimit(limit.first, &rl) != 0)
			_exit(127);
		rl.rlim_cur = static_cast<rlim_t>(limit.second);
		if (setrlimit(limit.first, &rl) != 0)
			_exit(127);
	}
	// No core of a launcher that a quit ends.
	rlimit no_core = {0, 0};
	setrlimit(RLIMIT_CORE, &no_core);
	// An ignored signal stays ignored across exec, so whatever the test process inherited is reset
	// first; only then are the requested ones ignored.
	for (int sig : {SIGINT, SIGPIPE, SIGTERM, SIGHUP, SIGQUIT})
		signal(sig, SIG_DFL);
	for (int sig : l.ignored)
		signal(sig, SIG_IGN);
	sigset_t mask;
	sigemptyset(&mask);
	for (int sig : l.blocked)
		sigaddset(&mask, sig);
	// The mask also survives exec. SIG_SETMASK replaces the inherited one, so exactly the signals
	// in l.blocked are blocked.
	sigprocmask(SIG_SETMASK, &mask, nullptr);
	if (!l.cwd.empty() && !change_dir(l.cwd))
		_exit(127);
	// The child is already inside the directory, so it keeps a working directory that no longer
	// has a name. rmdir needs it to be empty.
	if (l.remove_cwd && rmdir(l.cwd.c_str()) != 0)
		_exit(127);
	if (l.as_nobody && geteuid() == 0) {
		// The order matters: after setuid the process may no longer change its groups.
		if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
			_exit(127);
	}
	execve(l.program.c_str(), argv, envp);
	// Reached only when execve failed. _exit keeps the child from running the test process's exit
	// handlers or flushing its copied stdio buffers.
	_exit(127);
}

std::vector<char *> c_strings(std::vector<std::string> &strings)
{
	std::vector<char *> out;
	// The pointers lead into the caller's strings, which must stay alive and unchanged while the
	// result is used. The null at the end is what execve stops at.
	for (std::string &s : strings)
		out.push_back(&s[0]);
	out.push_back(nullptr);
	return out;
}

}  // namespace

Started start(const Launch &l)
{
	Started s;
	int in = open(l.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
	int out = open(l.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	int err = open(l.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	// If a file cannot be opened, nothing is forked and pid stays -1, which finish reports as a
	// run that did not end.
	if (in >= 0 && out >= 0 && err >= 0) {
		std::vector<std::string> args = l.args;
		args.insert(args.begin(), l.program);
		std::vector<std::string> env = l.env;
		std::vector<char *> argv = c_strings(args);
		std::vector<char *> envp = c_strings(env);
		fflush(nullptr);
		s.started_ns = monotonic_ns();
		s.pid = fork();
		if (s.pid == 0)
			become_launcher(l, in, out, err, argv.data(), envp.data());
		// Parent and child both set the group, so it exists whichever runs first; a late call here
		// fails without harm. With a terminal the parent must keep out: a child made group leader
		// this way could not call setsid.
		if (s.pid > 0 && l.terminal.empty())
			setpgid(s.pid, s.pid);
	}
	for (int fd : {in, out, err})
		if (fd >= 0)
			close(fd);
	return s;
}

namespace {

void pause_briefly()
{
	timespec ts = {0, 2 * 1000 * 1000};
	nanosleep(&ts, nullptr);
}

}  // namespace

bool wait_exit(pid_t pid, int bound_ms, int *status)
{
	long long deadline = monotonic_ns() + static_cast<long long>(bound_ms) * 1000000LL;
	for (;;) {
		// A result of 0 means the process is still running. An error such as ECHILD, when it is
		// not our child or was already reaped, also returns false below.
		pid_t r = waitpid(pid, status, WNOHANG);
		if (r == pid)
			return true;
		if (r < 0 && errno != EINTR)
			return false;
		if (monotonic_ns() > deadline)
			return false;
		pause_briefly();
	}
}

Outcome finish(const Launch &l, const Started &s, int bound_ms)
{
	Outcome o;
	if (s.pid > 0) {
		o.ended = wait_exit(s.pid, bound_ms, &o.status);
		// On a timeout the whole group is killed and the launcher reaped, so no zombie stays
		// behind. That status goes into a throwaway, since the run counts as not ended.
		if (!o.ended) {
			kill_group(s.pid);
			int ignored;
			wait_exit(s.pid, 10000, &ignored);
		}
	}
	o.out = read_file(l.stdout_path);
	o.err = read_file(l.stderr_path);
	return o;
}

Outcome run(const Launch &l, int bound_ms)
{
	return finish(l, start(l), bound_ms);
}

bool wait_until(const std::function<bool()> &cond, int bound_ms)
{
	long long deadline = monotonic_ns() + static_cast<long long>(bound_ms) * 1000000LL;
	for (;;) {
		// The condition is tested before the deadline, so it is checked at least once even with a
		// bound of 0.
		if (cond())
			return true;
		if (monotonic_ns() > deadline)
			return false;
		pause_briefly();
	}
}

void kill_group(pid_t pgid)
{
	// A negative argument addresses a group. The guard matters: 0 would hit the caller's own
	// group, and -1, the pid of a failed start, would turn into process 1.
	if (pgid > 0)
		kill(-pgid, SIGKILL);
}

bool reap_descendants(int bound_ms)
{
	long long deadline = monotonic_ns() + static_cast<long long>(bound_ms) * 1000000LL;
	for (;;) {
		int status;
		pid_t r = waitpid(-1, &status, WNOHANG);
		// Something was reaped, so the next one is tried without a pause. Zero means that children
		// are still alive, and ECHILD that none are left.
		if (r > 0)
			continue;
		if (r < 0 && errno == ECHILD)
			return true;
		if (monotonic_ns() > deadline)
			return false;
		pause_briefly();
	}
}

std::vector<pid_t> children_of(pid_t pid)
{
	std::vector<pid_t> kids;
	for (const std::string &name : list_dir("/proc")) {
		if (!isdigit(static_cast<unsigned char>(name[0])))
			continue;
		std::string stat = read_file("/proc/" + name + "/stat");
		// The command name stands in parentheses and may itself hold spaces or ")", so parsing
		// starts behind the last one: "12 (a) b) S 7" gives state S and parent 7. Zombies are left
		// out below.
		size_t paren = stat.rfind(')');
		if (paren == std::string::npos)
			continue;
		char state;
		long ppid;
		if (sscanf(stat.c_str() + paren + 1, " %c %ld", &state, &ppid) == 2 && ppid == pid && state != 'Z')
			kids.push_back(static_cast<pid_t>(atol(name.c_str())));
	}
	return kids;
}

pid_t wait_for_child(pid_t pid, int bound_ms)
{
	pid_t child = -1;
	wait_until([&] {
		std::vector<pid_t> kids = children_of(pid);
		if (!kids.empty())
			child = kids[0];
		return child != -1;
	}, bound_ms);
	return child;
}

bool has_ended(pid_t pid)
{
	std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
	size_t paren = stat.rfind(')');
	// Text without ")" counts as ended. Z is a process that has ended but is not reaped yet, X a
	// dead one.
	return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0 ||
	       stat.compare(paren + 1, 3, " X ") == 0;
}

namespace {

void collect_files(const std::string &dir, const std::string &prefix, std::vector<std::string> *files)
{
	for (const std::string &name : list_dir(dir)) {
		struct stat st;
		std::string path = dir + "/" + name;
		// lstat does not follow links, so a link to a directory is listed as a file and cannot
		// lead the walk out of the tree or into a loop.
		if (lstat(path.c_str(), &st) != 0)
			continue;
		if (S_ISDIR(st.st_mode))
			collect_files(path, prefix + name + "/", files);
		else
			files->push_back(prefix + name);
	}
}

}  // namespace

std::vector<std::string> files_below(const std::string &dir)
{
	std::vector<std::string> files;
	collect_files(dir, "", &files);
	std::sort(files.begin(), files.end());
	return files;
}

std::string exe_of(pid_t pid)
{
	char buf[PATH_MAX];
	// readlink adds no terminating null, so the string is built from the returned length.
	ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
	return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> fd_targets(pid_t pid)
{
	std::vector<std::string> targets;
	std::string dir = "/proc/" + std::to_string(pid) + "/fd";
	for (const std::string &name : list_dir(dir)) {
		char buf[PATH_MAX];
		ssize_t n = readlink((dir + "/" + name).c_str(), buf, sizeof buf - 1);
		// A descriptor closed since the listing has no target any more and is skipped.
		if (n >= 0)
			targets.emplace_back(buf, static_cast<size_t>(n));
	}
	return targets;
}

bool read_record(const std::string &path, Record *rec)
{
	if (!exists(path))
		return false;
	std::string text = read_file(path);
	size_t pos = 0;
	while (pos < text.size()) {
		size_t nl = text.find('\n', pos);
		if (nl == std::string::npos)
			nl = text.size();
		std::string line = text.substr(pos, nl - pos);
		// The split is at the first "=", so "env=A=B" gives key env and value A=B. Lines without
		// "=" are dropped, and a last line without a newline still counts. Entries are added to
		// what rec already holds.
		size_t eq = line.find('=');
		if (eq != std::string::npos)
			rec->emplace(line.substr(0, eq), line.substr(eq + 1));
		pos = nl + 1;
	}
	return true;
}

std::vector<std::string> all_of(const Record &rec, const std::string &key)
{
	std::vector<std::string> values;
	// A multimap keeps equal keys in the order they were inserted, so the values come out in file
	// order.
	auto range = rec.equal_range(key);
	for (auto it = range.first; it != range.second; ++it)
		values.push_back(it->second);
	return values;
}

std::string one_of(const Record &rec, const std::string &key)
{
	auto it = rec.find(key);
	// The marker tells an absent key from one with an empty value.
	return it == rec.end() ? std::string("<missing>") : it->second;
}

unsigned long long signal_mask(const std::vector<int> &signals)
{
	unsigned long long mask = 0;
	// Signal n is bit n - 1, the layout of the masks in /proc/PID/status: SIGINT (2) and SIGTERM
	// (15) give 0x4002. Numbers must lie between 1 and 64.
	for (int sig : signals)
		mask |= 1ULL << (sig - 1);
	return mask;
}

unsigned long long hex_value(const std::string &text)
{
	return strtoull(text.c_str(), nullptr, 16);
}

testing::AssertionResult exited_with(int status, int code)
{
	if (WIFEXITED(status) && WEXITSTATUS(status) == code)
		return testing::AssertionSuccess();
	if (WIFEXITED(status))
		return testing::AssertionFailure() << "exited with status " << WEXITSTATUS(status) << ", not " << code;
	if (WIFSIGNALED(status))
		return testing::AssertionFailure() << "killed by signal " << WTERMSIG(status) << " ("
		                                   << strsignal(WTERMSIG(status)) << "), not exited with " << code;
	return testing::AssertionFailure() << "odd wait status " << status;
}

testing::AssertionResult is_workspace_under(const std::string &path, const std::string &base)
{
	std::string head = base + "/vorpane.";
	// The exact length also rejects paths below a workspace, such as one with "/x" after the six
	// characters.
	if (path.compare(0, head.size(), head) != 0 || path.size() != head.size() + 6)
		return testing::AssertionFailure() << "'" << path << "' is not " << head << "XXXXXX";
	for (size_t i = head.size(); i < path.size(); ++i)
		if (!isalnum(static_cast<unsigned char>(path[i])))
			return testing::AssertionFailure() << "'" << path << "' has an odd suffix";
	return testing::AssertionSuccess();
}

void E2e::SetUp()
{
	// Orphaned descendants now become children of this process instead of init's, which is what
	// lets reap_descendants wait for them.
	prctl(PR_SET_CHILD_SUBREAPER, 1);
	TempDir::SetUp();
	// A failed ASSERT in the base only returns from the base's own SetUp, so it has to be checked
	// here.
	if (HasFatalFailure())
		return;
	root = dir_;
	tmp = root + "/tmp";
	start_dir = root + "/start";
	out = root + "/out";
	for (const std::string &d : {tmp, start_dir, out})
		ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d << ": " << strerror(errno);
	probe_out = out + "/probe";
	tar_out = out + "/tar";
}

void E2e::TearDown()
{
	// Killing comes first, or reaping could wait its full bound for a process that never ends by
	// itself.
	for (pid_t g : groups)
		kill_group(g);
	reap_descendants(10000);
	TempDir::TearDown();
}

Launch E2e::launch(const std::string &installer, const std::string &lang)
{
	Launch l;
	l.program = bin_path(installer + ".bin");
	// The environment is built from scratch, so the tester's own settings do not leak in; only the
	// sanitizer options below are carried over.
	l.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + root, "TMPDIR=" + tmp, "VQ_PROBE_OUT=" + probe_out};
	if (!lang.empty())
		l.env.push_back("LANG=" + lang);
	for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
		if (const char *v = getenv(keep))
			env_set(l.env, keep, v);
	l.cwd = start_dir;
	l.stdout_path = out + "/stdout";
	l.stderr_path = out + "/stderr";
	return l;
}

bool E2e::run_as_nobody(Launch &l)
{
	if (geteuid() != 0)
		return false;
	// The installer carries all it needs, so a copy in reach will do.
	std::string copy = root + "/" + l.program.substr(l.program.rfind('/') + 1);
	// Nobody must be able to pass through root, write the records and own the TMPDIR in which
	// workspaces are made.
	EXPECT_EQ(chmod(root.c_str(), 0755), 0);
	EXPECT_EQ(chmod(out.c_str(), 0777), 0);
	EXPECT_EQ(chown(tmp.c_str(), 65534, 65534), 0);
	EXPECT_TRUE(write_file(copy, read_file(l.program)));
	EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
	l.program = copy;
	l.as_nobody = true;
	return true;
}

void E2e::use_recording_tar(Launch &l, const std::string &mode)
{
	std::string bin = root + "/bin";
	mkdir(bin.c_str(), 0755);
	// The probe is linked under the name tar, and its directory goes in front of the existing
	// PATH, so a lookup finds it first.
	symlink(VQ_PROBE, (bin + "/tar").c_str());
	env_set(l.env, "PATH", bin + ":" + env_get(l.env, "PATH"));
	env_set(l.env, "VQ_TAR_OUT", tar_out);
	if (!mode.empty())
		env_set(l.env, "VQ_TAR_MODE", mode);
}

std::string E2e::workspace_in_tmp() const
{
	for (const std::string &name : list_dir(tmp))
		if (name.compare(0, 8, "vorpane.") == 0)
			return tmp + "/" + name;
	return std::string();
}

Started E2e::start_tracked(const Launch &l)
{
	Started s = start(l);
	// The launcher's pid is also its group's id. Noting it here lets TearDown end the group even
	// when a failed ASSERT leaves the test early.
	if (s.pid > 0)
		groups.push_back(s.pid);
	return s;
}
