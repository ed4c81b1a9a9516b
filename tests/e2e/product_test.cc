// The installer of the build with its sample payload, end to end.
#include <algorithm>

#include "harness.h"
#include "texts.h"

namespace {

class SampleProduct : public E2e {
protected:
	// Every file of the two sample archives, at its place below dir.
	void expect_installed(const std::string &dir)
	{
		std::vector<std::string> expected;
		for (const char *part : {"common", "zeblor"}) {
			std::string src = std::string(VQ_SAMPLE_SOURCE) + "/" + part;
			for (const std::string &f : files_below(src)) {
				expected.push_back(f);
				EXPECT_EQ(read_file(dir + "/" + f), read_file(src + "/" + f)) << f;
			}
		}
		std::sort(expected.begin(), expected.end());
		EXPECT_FALSE(expected.empty());
		EXPECT_EQ(files_below(dir), expected);
	}

	std::string installed_line(const std::string &dir)
	{
		return "Vexil Quelto wurde nach " + dir + " installiert.\n";
	}
};

TEST_F(SampleProduct, InstallsIntoTheGivenDirectory)
{
	const std::string dest = root + "/dest";
	Launch l = launch("VexilQuelto_deu");
	l.args = {"--install_path=" + dest};
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	EXPECT_EQ(o.out, extraction_line(utf8_texts()) + installed_line(dest));
	EXPECT_EQ(o.err, "");
	expect_installed(dest);
	EXPECT_TRUE(list_dir(tmp).empty());
}

TEST_F(SampleProduct, RelativeDirectoryIsTakenFromTheStartDirectory)
{
	Launch l = launch("VexilQuelto_deu");
	l.args = {"--install_path=" + root + "/not-this-one", "--install_path=demo/VexilQuelto"};
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	EXPECT_EQ(o.out, extraction_line(utf8_texts()) + installed_line(start_dir + "/demo/VexilQuelto"));
	expect_installed(start_dir + "/demo/VexilQuelto");
	EXPECT_FALSE(exists(root + "/not-this-one"));
	EXPECT_TRUE(list_dir(tmp).empty());
}

TEST_F(SampleProduct, AsksForTheDirectoryWhenNoneIsGiven)
{
	const std::string dest = root + "/asked";
	Launch l = launch("VexilQuelto_deu", "C");
	ASSERT_TRUE(write_file(out + "/answer", dest + "\n"));
	l.stdin_path = out + "/answer";
	Outcome o = run(l);
	ASSERT_TRUE(o.ended);
	EXPECT_TRUE(exited_with(o.status, 0));
	EXPECT_EQ(o.out, extraction_line(latin1_texts()) + "Installationsverzeichnis [" + root + "/VexilQuelto]: " +
	                     installed_line(dest));
	expect_installed(dest);
	EXPECT_TRUE(list_dir(tmp).empty());
}

}  // namespace
