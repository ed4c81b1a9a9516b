// Files as the tests of every area look at them and lay them out.
#ifndef VQ_TESTS_SUPPORT_FILES_H
#define VQ_TESTS_SUPPORT_FILES_H

#include <string>
#include <vector>

// Whether anything, a dangling link included, is at path.
bool exists(const std::string &path);
// Everything in fd, from its start where it can seek; a pipe from where it is.
std::string read_fd(int fd);
// The whole file; empty when it cannot be read.
std::string read_file(const std::string &path);
// Creates or truncates path and writes text; false on any failure.
bool write_file(const std::string &path, const std::string &text);
// The names in a directory but "." and ".."; none when it cannot be read.
std::vector<std::string> list_dir(const std::string &path);
// Removes path and everything below it, whatever the modes of its
// directories; true when nothing is left there.
bool remove_all(const std::string &path);

#endif
