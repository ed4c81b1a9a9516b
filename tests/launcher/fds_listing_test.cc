// Linked with --wrap for readdir: close_other_fds meets a listing that holds
// descriptor numbers only, its own descriptor among them, and then the end.
#include <sys/types.h>

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.h"
#include "launcher.h"

// With _FILE_OFFSET_BITS=64 the launcher's call binds to readdir64; both
// names lead to the same listing.
extern "C" {
struct dirent *__real_readdir(DIR *dir);
struct dirent *__real_readdir64(DIR *dir);
}

namespace {

// Stands for the listing's own descriptor in a script.
constexpr int own_entry = -1;
constexpr int scan_limit = 4096;

bool g_scripted;
std::vector<int> g_script;
size_t g_next;
int g_calls;
int g_own = -1;
bool g_own_closed_in_pass;
struct dirent g_entry;

struct dirent *scripted(DIR *dir)
{
	g_calls++;
	g_own = dirfd(dir);
	if (!is_open(g_own))
		g_own_closed_in_pass = true;
	if (g_next == g_script.size())
		return nullptr;
	int n = g_script[g_next++];
	memset(&g_entry, 0, sizeof g_entry);
	snprintf(g_entry.d_name, sizeof g_entry.d_name, "%d", n == own_entry ? g_own : n);
	return &g_entry;
}

}  // namespace

extern "C" struct dirent *__wrap_readdir(DIR *dir)
{
	return g_scripted ? scripted(dir) : __real_readdir(dir);
}

extern "C" struct dirent *__wrap_readdir64(DIR *dir)
{
	return g_scripted ? scripted(dir) : __real_readdir64(dir);
}

namespace {

// What the child found, as its exit status.
enum Finding { as_wanted, not_listed, own_closed_in_pass, own_left_open, wrong_set, findings };
const char *const finding_text[findings] = {
	"",
	"the listing was not read through the wrapped readdir",
	"the pass closed the listing's own descriptor",
	"the listing's own descriptor is still open afterwards",
	"other descriptors than 5 and 9 were closed, or one of them was left open",
};

TEST(CloseOtherFdsListing, NumbersOnlyThenTheEndClosesWhatIsListedAndNoMore)
{
	const int32_t keep[3] = { 0, 1, 2 };
	int status = in_child([&] {
		// 40 is open but not listed: only a sweep would close it.
		if (!open_on({ 5, 9, 40 }))
			return child_skip;
		std::set<int> want = open_fds(scan_limit);
		want.erase(5);
		want.erase(9);
		g_script = { 0, 1, 2, 5, own_entry, 9 };
		g_scripted = true;
		close_other_fds(keep, 3);
		g_scripted = false;
		if (g_calls != int(g_script.size()) + 1)
			return int(not_listed);
		if (g_own_closed_in_pass)
			return int(own_closed_in_pass);
		if (is_open(g_own))
			return int(own_left_open);
		return open_fds(scan_limit) == want ? int(as_wanted) : int(wrong_set);
	});
	ASSERT_NE(child_skip, status) << "cannot place descriptors 5, 9 and 40";
	ASSERT_TRUE(status >= 0 && status < findings) << "the child ended with " << status;
	EXPECT_EQ(int(as_wanted), status) << finding_text[status];
}

}  // namespace
