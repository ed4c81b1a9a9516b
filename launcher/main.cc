// The launcher's run: options, workspace, extraction through tar, the
// installer script.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "catalogue.h"
#include "decoder.h"
#include "interrupts.h"
#include "launcher.h"

extern "C" const unsigned char c_start[], c_end[];

namespace {

constexpr char workspace_template[] = "/vorpane.XXXXXX";
constexpr char script_suffix[] = "/VexilQuelto/INSTALL";
constexpr char lzma_option[] = "--lzma=";
constexpr int32_t keep_list[] = { 0, 1, 2 };
constexpr uint32_t keep_count = sizeof keep_list / sizeof keep_list[0];
const char *const tar_argv[] = { "tar", "-xf", "-", nullptr };

// Once main has returned, an interrupt can no longer change its status.
int leave(int status)
{
	hold_signals();
	return status;
}

int fail(const char *text)
{
	held_fprintf(stderr, "%s %s\n\n", text, ST_ER_EXIT);
	return 1;
}

// A catalogue text with its "%s" standing for a value: it is no format, so
// it is printed as its head, the value and its tail.
struct filled_text {
	int head;
	const char *value;
	const char *tail;
};

filled_text fill(const char *text, const char *value)
{
	const char *mark = strstr(text, "%s");
	if (mark == nullptr)
		return { static_cast<int>(strlen(text)), "", "" };
	return { static_cast<int>(mark - text), value, mark + 2 };
}

void warn_no_cwd(const char *base)
{
	const char *text = ST_INFO_ASSUMING_CONTINUE;
	filled_text f = fill(text, base);
	held_fprintf(stderr, "%s %.*s%s%s\n\n", ST_ER_VQ01, f.head, text,
	    f.value, f.tail);
}

int fail_command(const char *command)
{
	const char *text = ST_ER_COMMAND_FAILED;
	filled_text f = fill(text, command);
	held_fprintf(stderr, "%.*s%s%s %s\n\n", f.head, text, f.value, f.tail,
	    ST_ER_EXIT);
	return 1;
}

char *copy_string(const char *s)
{
	size_t size = strlen(s) + 1;
	char *p = static_cast<char *>(held_calloc(size, 1));
	if (p != nullptr)
		memcpy(p, s, size);
	return p;
}

// -1 when every argument is accepted, else the status to end with.
int check_options(int argc, char **argv)
{
	size_t prefix = strlen(option_words[2]);
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], option_words[0]) == 0 ||
		    strcmp(argv[i], option_words[1]) == 0) {
			show_usage(0);
			return 0;
		}
		if (strlen(argv[i]) > prefix &&
		    strncmp(argv[i], option_words[2], prefix) == 0)
			continue;
		show_usage(1);
		return 1;
	}
	return -1;
}

const char *base_dir()
{
	const char *dir = getenv("TMPDIR");
	struct stat st;
	if (dir != nullptr && stat(dir, &st) == 0 && S_ISDIR(st.st_mode))
		return dir;
	return "/tmp";
}

// No child repeats what the launcher has buffered.
pid_t spawn()
{
	held_fflush(stdout);
	held_fflush(stderr);
	return held_fork();
}

// Starts a child that on_terminate may signal: slot names it from the fork
// on, in the launcher only.
pid_t spawn_into(volatile sig_atomic_t *slot)
{
	hold_signals();
	pid_t pid = spawn();
	if (pid > 0)
		*slot = pid;
	release_signals();
	return pid;
}

// Reaped with the signals held, so that on_terminate never signals a number
// that is no longer the child's.
pid_t reap(pid_t pid, int *status, volatile sig_atomic_t *slot)
{
	siginfo_t info;
	int ended;
	while ((ended = waitid(P_PID, pid, &info, WEXITED | WNOWAIT)) == -1 &&
	    errno == EINTR)
		;
	// Never a wait that blocks with the signals held.
	hold_signals();
	pid_t r = waitpid(pid, status, ended == 0 ? 0 : WNOHANG);
	*slot = 0;
	release_signals();
	return r;
}

// A 0 would be standard input, which the pipe's read end is yet to take, so
// only a descriptor above it is moved.
void redirect_null(int target)
{
	int fd = open("/dev/null", O_WRONLY);
	if (fd > 0 && fd != target) {
		dup2(fd, target);
		close(fd);
	}
}

[[noreturn]] void run_archive_tool(const int *pipefd)
{
	// The pause before unpacking is intended: the decoder fills the pipe
	// meanwhile, and the user can still interrupt with nothing unpacked.
	sleep(10);
	redirect_null(2);
	dup2(pipefd[0], 0);
	redirect_null(1);
	close(pipefd[0]);
	close(pipefd[1]);
	// A keep-list of this child's own, as the script child has.
	int32_t keep[keep_count];
	memcpy(keep, keep_list, sizeof keep);
	close_other_fds(keep, keep_count);
	restore_inherited_signals();
	execvp(tar_argv[0], const_cast<char *const *>(tar_argv));
	_exit(1);
}

// Whether the shell can read what the kernel refused to run: not machine
// code, and readable at all.
bool is_shell_text(const char *path)
{
	static const char elf_magic[4] = { '\177', 'E', 'L', 'F' };
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return false;
	char head[sizeof elf_magic];
	ssize_t n = read(fd, head, sizeof head);
	close(fd);
	return n >= 0 && !(n == sizeof head && memcmp(head, elf_magic, sizeof head) == 0);
}

// keep ends with the report descriptor, which the script's start closes.
[[noreturn]] void run_installer(const char *script, const int32_t *keep)
{
	close_other_fds(keep, keep_count + 1);
	restore_inherited_signals();
	// execvp would hand a file the kernel cannot run to the shell; that is
	// right for a script without a "#!" line only.
	execv(script, installer_argv);
	if (errno == ENOEXEC && is_shell_text(script))
		execvp(script, installer_argv);
	int error = errno;
	ssize_t written = write(keep[keep_count], &error, sizeof error);
	static_cast<void>(written);
	_exit(1);
}

// Whether the installer child reported that its program did not start.
bool start_failed(int report)
{
	int error;
	ssize_t n;
	while ((n = read(report, &error, sizeof error)) == -1 && errno == EINTR)
		;
	return n > 0;
}

// Starts the script and waits for it.  Its own status does not count, but a
// script that could not be started at all is a failed installation.
int run_script(const char *script)
{
	int report[2];
	if (pipe2(report, O_CLOEXEC) == -1)
		return 1;
	// Each child closes against a list of its own; this one is filled before
	// the fork so that the child does nothing but close and exec.
	int32_t keep[keep_count + 1];
	memcpy(keep, keep_list, sizeof keep_list);
	keep[keep_count] = report[1];
	pid_t pid = spawn_into(&script_child);
	if (pid == 0)
		run_installer(script, keep);
	close(report[1]);
	bool failed = pid != -1 && start_failed(report[0]);
	close(report[0]);
	if (pid == -1)
		return 1;
	int status;
	pid_t waited = reap(pid, &status, &script_child);
	if (failed)
		return fail_command(script);
	return waited == -1 ? 1 : 0;
}

// Null when an allocation fails; what was taken stays to the end.
char **build_installer_argv(int argc, char **argv, const char *script)
{
	char **v = static_cast<char **>(held_calloc(
	    static_cast<size_t>(argc) + 2, sizeof *v));
	if (v == nullptr || (v[0] = copy_string(script)) == nullptr)
		return nullptr;
	for (int i = 1; i < argc; i++)
		if ((v[i] = copy_string(argv[i])) == nullptr)
			return nullptr;
	size_t size = strlen(start_dir) + sizeof lzma_option;
	v[argc] = static_cast<char *>(held_calloc(size, 1));
	if (v[argc] == nullptr)
		return nullptr;
	held_snprintf(v[argc], size, "%s%s", lzma_option, start_dir);
	return v;
}

// The descriptor names the same directory as the text: the working
// directory, or the base when the working directory's name cannot be read.
void record_start_dir(const char *base)
{
	if (held_getcwd(start_dir, sizeof start_dir) != nullptr) {
		open_handle(&start_handle, AT_FDCWD, ".", true);
		return;
	}
	warn_no_cwd(base);
	strncpy(start_dir, base, sizeof start_dir - 1);
	start_dir[sizeof start_dir - 1] = '\0';
	open_handle(&start_handle, AT_FDCWD, base, true);
}

int make_workspace(const char *base)
{
	size_t size = strlen(base) + sizeof workspace_template;
	workspace_path = static_cast<char *>(held_malloc(size));
	if (workspace_path == nullptr)
		return fail(ST_ER_NO_MEMORY);
	record_start_dir(base);
	held_atexit(free_workspace_path);

	held_snprintf(workspace_path, size, "%s%s", base, workspace_template);
	const char *name = workspace_path + strlen(base) + 1;
	// Held throughout, so an interrupt never leaves the new directory behind.
	// The workspace is held by descriptor before its name can be swapped;
	// tar unpacks into it and the clean-up removes it through that.
	hold_signals();
	bool made = open_handle(&base_handle, AT_FDCWD, base, true) &&
	    mkdtemp(workspace_path) != nullptr;
	bool held = made &&
	    open_handle(&workspace_handle, base_handle.fd, name, false);
	if (held)
		atexit(cleanup_workspace);
	else if (made)
		rmdir(workspace_path);
	release_signals();
	if (!held)
		return fail(ST_ER_NO_TEMP_DIR);
	return fchdir(workspace_handle.fd) == -1 ? 1 : 0;
}

// The decoder's result, or 1 when the archive tool did not end well.
int extract()
{
	int pipefd[2];
	if (pipe(pipefd) == -1)
		return 1;
	held_fprintf(stdout, "\n%s\n\n", ST_INFO_EXTRACTING_FILES);

	pid_t pid = spawn_into(&archive_tool);
	if (pid == -1)
		return 1;
	if (pid == 0)
		run_archive_tool(pipefd);

	close(pipefd[0]);
	char error_text[kErrorTextSize];
	memset(error_text, 0, sizeof error_text);
	uintptr_t length = reinterpret_cast<uintptr_t>(c_end) -
	    reinterpret_cast<uintptr_t>(c_start);
	int decoded = LZMADecodeData(c_start, static_cast<int32_t>(length),
	    error_text, pipefd[1]);
	close(pipefd[1]);

	int status = 0;
	pid_t waited = reap(pid, &status, &archive_tool);
	if (decoded != 0)
		return 1;
	if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return 1;
	return 0;
}

int install(int argc, char **argv)
{
	// The script runs inside the workspace, which was entered by descriptor:
	// there "." is the workspace whatever its name leads to by now, and a
	// relative workspace path (from a relative TMPDIR) leads nowhere.
	const char *dir = workspace_path[0] == '/' &&
	    !others_may_redirect(workspace_path) ? workspace_path : ".";
	size_t size = strlen(dir) + sizeof script_suffix;
	char *script = static_cast<char *>(held_calloc(size, 1));
	if (script == nullptr)
		return fail(ST_ER_NO_MEMORY);
	held_snprintf(script, size, "%s%s", dir, script_suffix);
	char **v = build_installer_argv(argc, argv, script);
	if (v == nullptr)
		return fail(ST_ER_NO_MEMORY);
	installer_argv = v;
	held_atexit(free_installer_argv);
	int status = run_script(script);
	held_free(script);
	return status;
}

}  // namespace

int main(int argc, char **argv)
{
	open_standard_fds();
	set_lang();
	int status = check_options(argc, argv);
	if (status >= 0)
		return leave(status);
	route_signals();
	status = make_workspace(base_dir());
	if (status == 0)
		status = extract();
	if (status == 0)
		status = install(argc, argv);
	return leave(status);
}
