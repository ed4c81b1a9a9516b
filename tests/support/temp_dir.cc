// The private directory fixture that the tests of every area share.
#include "temp_dir.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "files.h"

void TempDir::SetUp()
{
	const char *base = getenv("TMPDIR");
	if (base == nullptr || *base == '\0')
		base = "/tmp";
	std::string tmpl = std::string(base) + "/" + program_invocation_short_name + ".XXXXXX";
	ASSERT_NE(nullptr, mkdtemp(&tmpl[0])) << tmpl << ": " << strerror(errno);
	dir_ = tmpl;
}

void TempDir::TearDown()
{
	if (!dir_.empty())
		remove_all(dir_);
}
