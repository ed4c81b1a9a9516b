// xz-utils' .lzma conformance files through the vq_decode tool; expected
// results follow this decoder's rules, which stop at a stated size.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

// Runs the vq_decode program as a child process and compares its exit status, standard output and
// standard error with expected values. run_tool points the child's descriptors 1 and 2 at
// in-memory files before the exec and reads them back into a ToolRun. Each conformance file is run
// twice, once writing and once with --validate.
struct ToolRun {
	int status;
	Bytes out;
	std::string err;
};

ToolRun run_tool(const std::vector<std::string> &args)
{
	int out = memory_file();
	int err = memory_file();
	int status = in_child([&] {
		// Done inside the child, so the test's own output stays where it was.
		dup2(out, 1);
		dup2(err, 2);
		std::vector<char *> argv;
		// execv wants the program itself as argv[0] and a null pointer at the end; the strings
		// belong to args, which outlives the call.
		argv.push_back(const_cast<char *>(VQ_DECODE_TOOL));
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		// Reached only when execv fails; 127 matches none of the statuses expected here.
		return 127;
	});
	Bytes errBytes = read_all(err);
	ToolRun run{status, read_all(out), std::string(errBytes.begin(), errBytes.end())};
	close(out);
	close(err);
	return run;
}

const std::string kHello = "Hello\nWorld!\n";

TEST(XzLzmaFiles, DecodeByTheseRules)
{
	const std::string dir = std::string(VQ_TESTDATA_DIR) + "/xz-lzma";
	struct stat st;
	// Missing test data skips the test instead of failing it.
	if (stat(dir.c_str(), &st) != 0)
		GTEST_SKIP() << "no conformance files in " << dir
		             << " (the cache variable VQ_TESTDATA_DIR names the shared test data)";
	struct Row {
		const char *file;
		int result;
		std::string text;
		std::string output;
	};
	// kHello is 13 bytes long. A stated size of 12 drops the final newline and still counts as
	// success, since nothing after the stated size is looked at.
	const Row rows[] = {
	    {"good-unknown_size-with_eopm.lzma", 0, "", kHello},
	    {"good-known_size-without_eopm.lzma", 0, "", kHello},
	    {"good-known_size-with_eopm.lzma", 0, "", kHello},
	    // Input runs out in the only chunk, which is therefore not written.
	    {"bad-unknown_size-without_eopm.lzma", 1, "\nDecoding error = 1\n", ""},
	    // The end marker comes one byte before the stated 14.
	    {"bad-too_big_size-with_eopm.lzma", 1, "", kHello},
	    // Decoding stops at the stated size, whatever follows.
	    {"bad-too_small_size-without_eopm-1.lzma", 0, "", "Hello\nWorld!"},
	    {"bad-too_small_size-without_eopm-2.lzma", 0, "", "Hel"},
	    {"bad-too_small_size-without_eopm-3.lzma", 0, "", "Hello\nYel"},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.file);
		std::string path = dir + "/" + row.file;
		ToolRun run = run_tool({path});
		EXPECT_EQ(run.status, row.result);
		EXPECT_EQ(run.err, row.text);
		EXPECT_EQ(std::string(run.out.begin(), run.out.end()), row.output);
		// Validation must give the same status and error text, with nothing on standard output.
		ToolRun validated = run_tool({"--validate", path});
		EXPECT_EQ(validated.status, row.result);
		EXPECT_EQ(validated.err, row.text);
		EXPECT_TRUE(validated.out.empty());
	}
}

using DecodeTool = TempDir;

TEST_F(DecodeTool, ShortFileAndUsage)
{
	const std::string path = at("short.lzma");
	// The explicit length keeps the zero bytes; the three bytes are fewer than the 13 of a header.
	ASSERT_TRUE(write_file(path, std::string("]\0\0", 3)));
	ToolRun run = run_tool({path});
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "\nError: Can not read input file");
	EXPECT_EQ(run_tool({}).status, 2);
}

}  // namespace
