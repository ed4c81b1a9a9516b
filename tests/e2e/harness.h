// Running the built installers as a user would: in their own process group,
// with a chosen environment, descriptors and signal state, and waiting for
// what they leave behind with a bound, never for a fixed time.
#ifndef VQ_E2E_HARNESS_H
#define VQ_E2E_HARNESS_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "temp_dir.h"

// How to start one launcher.
struct Launch {
	std::string program;
	std::vector<std::string> args;  // behind argument 0, which is the program
	std::vector<std::string> env;   // the whole environment, "NAME=value"
	std::string cwd;
	std::string stdin_path = "/dev/null";
	std::string stdout_path;
	std::string stderr_path;
	std::vector<int> closed;     // standard descriptors closed in the launcher
	std::vector<int> dead_pipes; // standard descriptors on a pipe whose reader is gone
	bool remove_cwd = false;    // the start directory is gone before the launcher runs
	bool as_nobody = false;     // drop root's privileges first
	std::vector<int> extra_fds; // left open in the launcher, on /dev/null
	std::vector<int> blocked;   // signals blocked in the launcher
	std::vector<int> ignored;   // signals ignored in the launcher
	long stack_kib = 0;         // the launcher's soft stack limit, when not 0
	long nofile = 0;            // its soft open-files limit, when not 0
	// A terminal's name: the launcher leads a session of its own with it as
	// the controlling terminal, in the foreground.
	std::string terminal;
};

// A started launcher; it leads its own process group.
struct Started {
	pid_t pid = -1;
	long long started_ns = 0;  // CLOCK_MONOTONIC just before the fork
};

// What a finished run left.
struct Outcome {
	bool ended = false;
	int status = 0;  // as waitpid gives it
	std::string out;
	std::string err;
};

const int kRunBoundMs = 90000;

std::string bin_path(const std::string &name);
long long file_size(const std::string &path);
std::string real_path(const std::string &path);
long long monotonic_ns();

std::string env_get(const std::vector<std::string> &env, const std::string &name);
void env_set(std::vector<std::string> &env, const std::string &name, const std::string &value);
void env_unset(std::vector<std::string> &env, const std::string &name);

Started start(const Launch &l);
// Waits up to bound_ms for the process to end; false if it did not.
bool wait_exit(pid_t pid, int bound_ms, int *status);
Outcome finish(const Launch &l, const Started &s, int bound_ms = kRunBoundMs);
Outcome run(const Launch &l, int bound_ms = kRunBoundMs);
// Polls cond until it holds or bound_ms has passed.
bool wait_until(const std::function<bool()> &cond, int bound_ms);
// Kills what is left of the group and reaps every descendant that came to us.
void kill_group(pid_t pgid);
bool reap_descendants(int bound_ms);

std::vector<pid_t> children_of(pid_t pid);
// The first child that pid has within bound_ms, or -1.
pid_t wait_for_child(pid_t pid, int bound_ms);
// True once the process has ended, reaped or not.
bool has_ended(pid_t pid);
// Files below dir, as paths relative to it, sorted.
std::vector<std::string> files_below(const std::string &dir);
std::string exe_of(pid_t pid);
std::vector<std::string> fd_targets(pid_t pid);

// A probe's record: keys in file order, repeated keys kept.
using Record = std::multimap<std::string, std::string>;
bool read_record(const std::string &path, Record *rec);
std::vector<std::string> all_of(const Record &rec, const std::string &key);
std::string one_of(const Record &rec, const std::string &key);
unsigned long long signal_mask(const std::vector<int> &signals);
unsigned long long hex_value(const std::string &text);

testing::AssertionResult exited_with(int status, int code);
// "<base>/vorpane.XXXXXX" with six letters or digits in place of the X.
testing::AssertionResult is_workspace_under(const std::string &path, const std::string &base);

// A private tree per test, root: tmp/ is the launcher's TMPDIR, start/ its
// working directory, out/ where captures and records go.
class E2e : public TempDir {
protected:
	void SetUp() override;
	void TearDown() override;
	Launch launch(const std::string &installer, const std::string &lang = "de_DE.UTF-8");
	// A tar first on PATH that writes down how it was started; mode as VQ_TAR_MODE.
	void use_recording_tar(Launch &l, const std::string &mode = "");
	std::string workspace_in_tmp() const;
	// Where the tests run as root, l runs as nobody, who can reach a copy of
	// the program, write to out/ and own tmp/; true when it does.
	bool run_as_nobody(Launch &l);
	Started start_tracked(const Launch &l);

	std::string root, tmp, start_dir, out;
	std::string probe_out, tar_out;
	std::vector<pid_t> groups;
};

#endif
