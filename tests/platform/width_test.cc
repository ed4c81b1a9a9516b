// Status reads and directory listings at full width, in the 64-bit and the
// 32-bit build alike.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "launcher.h"
#include "temp_dir.h"

static_assert(sizeof(off_t) == 8, "file sizes must be 64 bits wide");
static_assert(sizeof(ino_t) == 8, "inode numbers must be 64 bits wide");
static_assert(sizeof(((struct stat*)nullptr)->st_size) == 8, "st_size must be 64 bits wide");
static_assert(sizeof(((struct stat*)nullptr)->st_ino) == 8, "st_ino must be 64 bits wide");
static_assert(sizeof(((struct dirent*)nullptr)->d_ino) == 8, "d_ino must be 64 bits wide");
#ifdef VQ_EXPECT_I386
static_assert(sizeof(void*) == 4, "the 32-bit build must produce 32-bit code");
#if !defined(__i386__)
#error "the 32-bit build must target i386"
#endif
#endif

namespace {

const off_t kBig = off_t{5} << 30;  // 5 GiB, past what 32 bits can hold

// Makes a sparse file of kBig bytes; false when the file system refuses.
bool make_sparse(const std::string& path, int* err)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
	if (fd < 0) {
		*err = errno;
		return false;
	}
	bool ok = ftruncate(fd, kBig) == 0;
	*err = errno;
	close(fd);
	return ok;
}

using Width = TempDir;

TEST_F(Width, LstatAndListingOfFileOverFourGiB)
{
	const std::string big = dir_ + "/big";
	int err = 0;
	if (!make_sparse(big, &err))
		GTEST_SKIP() << "file system refuses a sparse 5 GiB file: " << strerror(err);

	struct stat st;
	ASSERT_EQ(0, lstat(big.c_str(), &st)) << strerror(errno);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(kBig, st.st_size);
	ASSERT_EQ(0, stat(big.c_str(), &st)) << strerror(errno);
	EXPECT_EQ(kBig, st.st_size);

#if defined(__i386__) && defined(SYS_lstat)
	// The narrow status read of the same file overflows: the file is wide.
	unsigned char narrow[256];
	errno = 0;
	EXPECT_EQ(-1, syscall(SYS_lstat, big.c_str(), narrow));
	EXPECT_EQ(EOVERFLOW, errno);
#endif

	DIR* d = opendir(dir_.c_str());
	ASSERT_NE(nullptr, d) << strerror(errno);
	int seen = 0;
	ino_t listed = 0;
	errno = 0;
	while (struct dirent* e = readdir(d)) {
		++seen;
		if (strcmp(e->d_name, "big") == 0)
			listed = e->d_ino;
	}
	EXPECT_EQ(0, errno) << strerror(errno);
	closedir(d);
	EXPECT_EQ(3, seen);
	EXPECT_EQ(st.st_ino, listed);
	if (uint64_t(st.st_ino) > UINT32_MAX)
		RecordProperty("wide_inode", std::to_string(uint64_t(st.st_ino)));
}

TEST_F(Width, RemoveTreeRemovesTreeWithFilesOverFourGiB)
{
	const std::string tree = dir_ + "/tree";
	ASSERT_EQ(0, mkdir(tree.c_str(), 0755));
	ASSERT_EQ(0, mkdir((tree + "/sub").c_str(), 0755));
	ASSERT_EQ(0, mkdir((tree + "/sub/deeper").c_str(), 0755));
	int err = 0;
	if (!make_sparse(tree + "/big", &err))
		GTEST_SKIP() << "file system refuses a sparse 5 GiB file: " << strerror(err);
	ASSERT_TRUE(make_sparse(tree + "/sub/big", &err)) << strerror(err);
	ASSERT_TRUE(make_sparse(tree + "/sub/deeper/big", &err)) << strerror(err);
	ASSERT_EQ(0, symlink("sub/big", (tree + "/link").c_str()));

	// A wide file beside the tree, reached only through a link, stays.
	const std::string outside = dir_ + "/outside";
	ASSERT_TRUE(make_sparse(outside, &err)) << strerror(err);
	ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/sub/out").c_str()));

	EXPECT_EQ(1, remove_tree(AT_FDCWD, tree.c_str()));

	struct stat st;
	EXPECT_EQ(-1, lstat(tree.c_str(), &st));
	EXPECT_EQ(ENOENT, errno);
	ASSERT_EQ(0, lstat(outside.c_str(), &st)) << strerror(errno);
	EXPECT_EQ(kBig, st.st_size);
}

TEST_F(Width, RemoveTreeRemovesManyWideEntries)
{
	// Many wide entries in one directory: no entry ends the listing early.
	const std::string tree = dir_ + "/vorpane.wide";
	ASSERT_EQ(0, mkdir(tree.c_str(), 0700));
	int err = 0;
	if (!make_sparse(tree + "/f0", &err))
		GTEST_SKIP() << "file system refuses a sparse 5 GiB file: " << strerror(err);
	for (int i = 1; i < 64; ++i)
		ASSERT_TRUE(make_sparse(tree + "/f" + std::to_string(i), &err)) << strerror(err);

	EXPECT_EQ(1, remove_tree(AT_FDCWD, tree.c_str()));
	struct stat st;
	EXPECT_EQ(-1, lstat(tree.c_str(), &st));
	EXPECT_EQ(ENOENT, errno);
}

}  // namespace
