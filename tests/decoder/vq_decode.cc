// vq_decode [--validate] STREAMFILE: runs LZMADecodeData on the file's bytes,
// writing to standard output (descriptor 0 with --validate), prints the
// error text to standard error and exits with the result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
	unsigned char *bytes = static_cast<unsigned char *>(malloc(size ? size : 1));
	size_t got = 0;
	while (bytes != nullptr && got < size) {
		ssize_t n = read(in, bytes + got, size - got);
		if (n <= 0)
			break;
		got += static_cast<size_t>(n);
	}
	close(in);
	if (bytes == nullptr || got != size) {
		fprintf(stderr, "vq_decode: cannot read %s\n", path);
		free(bytes);
		return 2;
	}
	char errorText[800] = {};
	int result = LZMADecodeData(bytes, static_cast<int32_t>(size), errorText, validate ? 0 : 1);
	free(bytes);
	fputs(errorText, stderr);
	return result;
}
