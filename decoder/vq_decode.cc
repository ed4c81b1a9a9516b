// vq_decode [--validate] STREAMFILE: runs LZMADecodeData on the mapped file,
// writing to standard output (descriptor 0 with --validate), prints the
// error text to standard error and exits with the result.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decoder.h"

int main(int argc, char **argv)
{
	bool validate = argc == 3 && strcmp(argv[1], "--validate") == 0;
	if (argc != 2 && !validate) {
		fprintf(stderr, "usage: vq_decode [--validate] STREAMFILE\n");
		return 2;
	}
	const char *path = argv[argc - 1];
	int in = open(path, O_RDONLY);
	struct stat st;
	if (in < 0 || fstat(in, &st) != 0 || st.st_size > INT32_MAX) {
		fprintf(stderr, "vq_decode: cannot read %s\n", path);
		return 2;
	}
	size_t size = static_cast<size_t>(st.st_size);
	// Mapped, not read: no second copy besides the decoder's own.
	static const unsigned char kEmpty = 0;
	const unsigned char *bytes = &kEmpty;
	void *map = MAP_FAILED;
	if (size > 0) {
		map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0);
		if (map != MAP_FAILED)
			bytes = static_cast<const unsigned char *>(map);
	}
	close(in);
	if (size > 0 && map == MAP_FAILED) {
		fprintf(stderr, "vq_decode: cannot read %s\n", path);
		return 2;
	}
	char errorText[kErrorTextSize] = {};
	int result = LZMADecodeData(bytes, static_cast<int32_t>(size), errorText, validate ? 0 : 1);
	if (map != MAP_FAILED)
		munmap(map, size);
	fputs(errorText, stderr);
	return result;
}
