// Who may change where a path leads: the judgement that decides whether the
// script is started by its absolute path.
#include <sys/stat.h>
#include <sys/types.h>

#include <grp.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.h"
#include "launcher.h"

namespace {

constexpr uid_t nobody = 65534;

enum class Who { us, other };

// One entry below the test's directory: a directory of a mode, or a link.
struct Entry {
	const char *name;
	mode_t mode;         // 0 for a link
	const char *target;  // the link's target
	Who owner;
};

struct Case {
	const char *name;
	std::vector<Entry> entries;
	const char *path;  // below the test's directory
	bool redirectable;
};

const Case cases[] = {
	{ "own_directories", { { "a", 0755, "", Who::us }, { "a/b", 0700, "", Who::us } }, "a/b", false },
	{ "parent_writable_by_all", { { "a", 0777, "", Who::us }, { "a/b", 0755, "", Who::us } }, "a/b", true },
	{ "parent_writable_by_group", { { "a", 0775, "", Who::us }, { "a/b", 0755, "", Who::us } }, "a/b", true },
	{ "sticky_parent_writable_by_all", { { "a", 01777, "", Who::us }, { "a/b", 0755, "", Who::us } }, "a/b", false },
	{ "last_directory_writable_by_all", { { "a", 0755, "", Who::us }, { "a/b", 0777, "", Who::us } }, "a/b", true },
	{ "own_link_to_own_directory", { { "d", 0755, "", Who::us }, { "l", 0, "d", Who::us } }, "l", false },
	{ "own_link_upwards", { { "x", 0755, "", Who::us }, { "x/d", 0755, "", Who::us }, { "y", 0755, "", Who::us }, { "y/l", 0, "../x/d", Who::us } }, "y/l/.", false },
	{ "own_link_into_shared_directory", { { "s", 0777, "", Who::us }, { "s/d", 0755, "", Who::us }, { "l", 0, "s/d", Who::us } }, "l", true },
	{ "absolute_link_into_shared_directory", { { "s", 0777, "", Who::us }, { "s/d", 0755, "", Who::us }, { "l", 0, "@/s/d", Who::us } }, "l", true },
	{ "link_loop", { { "l", 0, "m", Who::us }, { "m", 0, "l", Who::us } }, "l", true },
	{ "missing", {}, "gone", true },
	{ "file_on_the_way", { { "f", 0100644, "", Who::us } }, "f/x", true },
	{ "directory_of_another_user", { { "a", 0755, "", Who::other }, { "a/b", 0755, "", Who::us } }, "a/b", true },
	{ "link_of_another_user", { { "d", 0755, "", Who::us }, { "l", 0, "d", Who::other } }, "l", true },
};

bool needs_other(const Case &c)
{
	for (const Entry &e : c.entries)
		if (e.owner == Who::other)
			return true;
	return false;
}

class OthersMayRedirect : public TempDir, public testing::WithParamInterface<Case> {
protected:
	// Builds the case's entries below root, owned by `us` or by `other`.
	void build(const std::string &root, uid_t us, uid_t other)
	{
		for (const Entry &e : GetParam().entries) {
			std::string p = root + "/" + e.name;
			if (e.mode == 0) {
				std::string target = e.target;
				if (target[0] == '@')
					target = root + target.substr(1);
				ASSERT_EQ(0, symlink(target.c_str(), p.c_str())) << p;
			} else if (S_ISREG(e.mode)) {
				make_file(p);
			} else {
				make_dir(p, e.mode);
			}
			uid_t owner = e.owner == Who::us ? us : other;
			if (owner != geteuid()) {
				ASSERT_EQ(0, lchown(p.c_str(), owner, owner)) << p;
			}
		}
	}
};

TEST_P(OthersMayRedirect, OnlyRootAndWeMayChangeTheWay)
{
	const Case &c = GetParam();
	if (others_may_redirect(dir_.c_str()))
		GTEST_SKIP() << dir_ << " itself lies where others may change it";
	if (needs_other(c) && geteuid() != 0)
		GTEST_SKIP() << "making an entry of another user needs root";
	ASSERT_NO_FATAL_FAILURE(build(dir_, geteuid(), nobody));
	EXPECT_EQ(c.redirectable, others_may_redirect(at(c.path).c_str()));
}

// The same judgement made by an ordinary user of a tree of their own, below
// root's directories, which count as safe; "another user" is then daemon.
TEST_P(OthersMayRedirect, AnOrdinaryUserJudgesAlike)
{
	const Case &c = GetParam();
	if (geteuid() != 0)
		GTEST_SKIP() << "judging as a second user needs root";
	ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
	if (others_may_redirect(dir_.c_str()))
		GTEST_SKIP() << dir_ << " itself lies where others may change it";
	const std::string root = at("n");
	make_dir(root, 0755);
	ASSERT_EQ(0, chown(root.c_str(), nobody, nobody));
	ASSERT_NO_FATAL_FAILURE(build(root, nobody, 1));
	const std::string path = root + "/" + c.path;
	int status = in_child([&] {
		if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
			return 2;
		return others_may_redirect(path.c_str()) == c.redirectable ? 0 : 1;
	});
	EXPECT_EQ(0, status) << (status == 1 ? "judged otherwise" : "could not become nobody");
}

TEST(OthersMayRedirectPath, RelativeOrTooLongIsNeverTrusted)
{
	EXPECT_TRUE(others_may_redirect("tmp"));
	EXPECT_TRUE(others_may_redirect(""));
	EXPECT_TRUE(others_may_redirect(("/" + std::string(5000, 'a')).c_str()));
	EXPECT_FALSE(others_may_redirect("/"));
}

INSTANTIATE_TEST_SUITE_P(Ways, OthersMayRedirect, testing::ValuesIn(cases),
	[](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
