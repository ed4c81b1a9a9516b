// The command line: what "-h", "--help" and a rejected argument print, and
// that none of these runs creates anything.
#include <sys/wait.h>

#include "harness.h"
#include "texts.h"

namespace {

enum class Shows { Usage, Rejection };

struct UsageCase {
	const char *name;
	std::vector<std::string> args;
	const char *lang;  // null: LANG unset
	Shows shows;
};

void PrintTo(const UsageCase &c, std::ostream *os)
{
	*os << c.name;
}

class UsageTest : public E2e, public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, PrintsExactlyAndCreatesNothing)
{
	const UsageCase &c = GetParam();
	Launch l = launch("VexilQuelto_deu", c.lang ? c.lang : "");
	l.args = c.args;
	Outcome o = run(l, 20000);
	ASSERT_TRUE(o.ended);
	const Texts &t = texts_for_lang(c.lang);
	if (c.shows == Shows::Usage) {
		EXPECT_TRUE(exited_with(o.status, 0));
		EXPECT_EQ(o.out, usage_block(t));
	} else {
		EXPECT_TRUE(exited_with(o.status, 1));
		EXPECT_EQ(o.out, rejected_usage(t));
	}
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(list_dir(tmp).empty());
}

const char *const kUtf = "de_DE.UTF-8";
const char *const kLatin = "de_DE@euro";

INSTANTIATE_TEST_SUITE_P(Words, UsageTest, testing::Values(
	UsageCase{"short_help_utf8", {"-h"}, kUtf, Shows::Usage},
	UsageCase{"long_help_utf8", {"--help"}, kUtf, Shows::Usage},
	UsageCase{"short_help_latin1", {"-h"}, kLatin, Shows::Usage},
	UsageCase{"long_help_latin1", {"--help"}, kLatin, Shows::Usage},
	UsageCase{"help_lang_unset", {"-h"}, nullptr, Shows::Usage},
	UsageCase{"help_lang_empty", {"-h"}, "", Shows::Usage},
	UsageCase{"help_lang_utf8_lower", {"-h"}, "de_DE.utf8", Shows::Usage},
	UsageCase{"help_lang_utf_mixed_case", {"-h"}, "xUtFx", Shows::Usage},
	UsageCase{"help_lang_c", {"--help"}, "C", Shows::Usage},
	UsageCase{"unknown_word_utf8", {"--bogus"}, kUtf, Shows::Rejection},
	UsageCase{"unknown_word_latin1", {"--bogus"}, kLatin, Shows::Rejection},
	UsageCase{"empty_argument", {""}, kUtf, Shows::Rejection},
	UsageCase{"prefix_alone", {"--install_path="}, kUtf, Shows::Rejection},
	UsageCase{"prefix_without_equals", {"--install_path"}, kUtf, Shows::Rejection},
	UsageCase{"prefix_without_equals_and_value", {"--install_path/opt"}, kLatin, Shows::Rejection},
	UsageCase{"users_lzma", {"--lzma=x"}, kUtf, Shows::Rejection},
	UsageCase{"users_lzma_behind_accepted", {"--install_path=/opt", "--lzma=/x"}, kUtf, Shows::Rejection},
	UsageCase{"short_help_in_capitals", {"-H"}, kUtf, Shows::Rejection},
	UsageCase{"long_help_in_capitals", {"--HELP"}, kLatin, Shows::Rejection},
	UsageCase{"help_with_value", {"--help=1"}, kUtf, Shows::Rejection},
	UsageCase{"help_behind_accepted", {"--install_path=/a", "--install_path=b", "-h"}, kUtf, Shows::Usage},
	UsageCase{"help_before_rejected", {"-h", "--bogus"}, kUtf, Shows::Usage},
	UsageCase{"help_behind_rejected", {"--bogus", "-h"}, kUtf, Shows::Rejection},
	UsageCase{"help_behind_empty_prefix", {"--install_path=", "--help"}, kLatin, Shows::Rejection}),
	[](const testing::TestParamInfo<UsageCase> &info) { return std::string(info.param.name); });

TEST(UsageTexts, HaveTheirDocumentedLengths)
{
	EXPECT_EQ(usage_block(utf8_texts()).size(), 153u);
	EXPECT_EQ(usage_block(latin1_texts()).size(), 152u);
	EXPECT_EQ(rejected_usage(utf8_texts()).size(), 190u);
	EXPECT_EQ(rejected_usage(latin1_texts()).size(), 188u);
}

class UsageOutput : public E2e {};

TEST_F(UsageOutput, ClosedStandardOutputKeepsTheStatus)
{
	for (const char *arg : {"-h", "--bogus"}) {
		Launch l = launch("VexilQuelto_deu");
		l.args = {arg};
		l.closed = {1};
		Outcome o = run(l, 20000);
		ASSERT_TRUE(o.ended);
		EXPECT_TRUE(exited_with(o.status, arg[1] == 'h' ? 0 : 1)) << arg;
		EXPECT_EQ(o.err, "") << arg;
		EXPECT_TRUE(list_dir(tmp).empty());
	}
}

}  // namespace
