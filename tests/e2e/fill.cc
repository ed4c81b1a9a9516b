// Makes payload contents at build time:
//   fill bulk FILE MEGABYTES   text of random words: compresses, but not to nothing
//   fill crowd DIR COUNT       COUNT empty files spread over subdirectories
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The first argument picks one of two generators, and its result becomes the exit status: 0 on
// success, 1 when a file cannot be opened or written, 2 for wrong usage. The bulk text comes from
// a generator with a fixed start value, so the same size gives the same bytes every time.
int bulk(const char *path, long megabytes)
{
	FILE *f = fopen(path, "wb");
	if (!f)
		return 1;
	std::vector<std::string> words;
	unsigned long long x = 88172645463325252ULL;
	auto next = [&x]() {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		return x;
	};
	for (int i = 0; i < 4096; ++i) {
		std::string w;
		size_t len = 2 + next() % 9;
		for (size_t k = 0; k < len; ++k)
			w += static_cast<char>('a' + next() % 26);
		words.push_back(w);
	}
	const long long total = megabytes * 1024LL * 1024LL;
	long long written = 0;
	std::string chunk;
	while (written < total) {
		chunk.clear();
		while (chunk.size() < 65536) {
			chunk += words[next() % words.size()];
			chunk += (next() % 12 == 0) ? '\n' : ' ';
		}
		// The last chunk is cut to what is still missing, so 1 megabyte gives exactly 1048576
		// bytes.
		size_t n = static_cast<size_t>(std::min<long long>(total - written, static_cast<long long>(chunk.size())));
		if (fwrite(chunk.data(), 1, n, f) != n) {
			fclose(f);
			return 1;
		}
		written += static_cast<long long>(n);
	}
	return fclose(f) == 0 ? 0 : 1;
}

int crowd(const char *dir, long count)
{
	mkdir(dir, 0755);
	for (long i = 0; i < count; ++i) {
		// File 123 becomes DIR/23/f123. From file 50 on the subdirectory is already there and its
		// mkdir fails without effect; a directory that is really missing shows at the fopen below.
		std::string sub = std::string(dir) + "/" + std::to_string(i % 50);
		mkdir(sub.c_str(), 0755);
		std::string file = sub + "/f" + std::to_string(i);
		FILE *f = fopen(file.c_str(), "wb");
		if (!f)
			return 1;
		fclose(f);
	}
	return 0;
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc == 4 && strcmp(argv[1], "bulk") == 0)
		return bulk(argv[2], atol(argv[3]));
	if (argc == 4 && strcmp(argv[1], "crowd") == 0)
		return crowd(argv[2], atol(argv[3]));
	fprintf(stderr, "usage: fill bulk FILE MEGABYTES | fill crowd DIR COUNT\n");
	return 2;
}
