// Decoding into in-memory files and reading back what a decode wrote.
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "decoder.h"
#include "files.h"

// Runs LZMADecodeData on a guarded copy of a stream and gathers result, error text and output into
// an Outcome. Both public decode functions go through decode_into and differ only in the
// descriptor the decoder gets. Callers close what memory_file returns and release each Guarded
// once; prefix needs n within the size.
Bytes prefix(const Bytes &bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

Bytes concat(Bytes a, const Bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

int memory_file()
{
	int fd = memfd_create("vq-decoder-test", 0);
	if (fd < 0)
		abort();
	return fd;
}

Bytes read_all(int fd)
{
	std::string text = read_fd(fd);
	return Bytes(text.begin(), text.end());
}

namespace {

// fd is what the decoder is given; readBack names the same file, by another number when fd is 0.
Outcome decode_into(const Bytes &stream, int fd, int readBack)
{
	Guarded guarded = place_before_guard(stream);
	char errorText[kErrorTextSize] = {};
	Outcome outcome;
	outcome.result =
	    LZMADecodeData(guarded.bytes, static_cast<int32_t>(stream.size()), errorText, fd);
	outcome.text = errorText;
	outcome.output = read_all(readBack);
	release_guard(guarded);
	return outcome;
}

}  // namespace

Outcome decode_to_memory(const Bytes &stream)
{
	int fd = memory_file();
	Outcome outcome = decode_into(stream, fd, fd);
	close(fd);
	return outcome;
}

Outcome decode_validating(const Bytes &stream)
{
	// Keeps the real descriptor 0 so that it can be put back after the decode.
	int saved = dup(0);
	int fd = memory_file();
	dup2(fd, 0);
	Outcome outcome = decode_into(stream, 0, fd);
	dup2(saved, 0);
	close(saved);
	close(fd);
	return outcome;
}

Guarded place_before_guard(const Bytes &bytes)
{
	size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	// Rounds up: with 4096-byte pages, 5000 bytes take 2 pages plus the guard, and the copy starts
	// at 8192 - 5000 = 3192. Empty input maps the guard alone.
	size_t dataPages = (bytes.size() + page - 1) / page;
	size_t mapped = (dataPages + 1) * page;
	void *base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (base == MAP_FAILED)
		abort();
	unsigned char *guard = static_cast<unsigned char *>(base) + dataPages * page;
	if (mprotect(guard, page, PROT_NONE) != 0)
		abort();
	unsigned char *start = guard - bytes.size();
	std::copy(bytes.begin(), bytes.end(), start);
	return {static_cast<unsigned char *>(base), mapped, start};
}

void release_guard(const Guarded &guarded) { munmap(guarded.base, guarded.mapped); }
