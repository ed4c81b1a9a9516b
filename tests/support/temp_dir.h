// A private directory per test, for the tests of every area.
#ifndef VQ_TESTS_SUPPORT_TEMP_DIR_H
#define VQ_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

#include <gtest/gtest.h>

// A directory of its own under TMPDIR or /tmp, mode 0700, named after the
// test program; removed with all its contents, whatever their modes, after
// each test.
class TempDir : public testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	std::string at(const std::string &name) const { return dir_ + "/" + name; }
	std::string dir_;
};

#endif
