// What a caller of LZMADecodeData sees, collected for assertions.
#ifndef VQ_TESTS_DECODER_TEST_SUPPORT_H
#define VQ_TESTS_DECODER_TEST_SUPPORT_H

#include <string>

#include "stream_maker.h"

struct Outcome {
	int result;
	std::string text;
	Bytes output;
};

// Decodes into an in-memory file.
Outcome decode_to_memory(const Bytes &stream);
// Decodes with descriptor 0, which meanwhile is an in-memory file, so that
// anything written there shows in output.
Outcome decode_validating(const Bytes &stream);

// Copies bytes to the end of a mapping that a PROT_NONE page follows.
struct Guarded {
	unsigned char *base;
	size_t mapped;
	const unsigned char *bytes;
};
Guarded place_before_guard(const Bytes &bytes);
void release_guard(const Guarded &guarded);

Bytes prefix(const Bytes &bytes, size_t n);
Bytes concat(Bytes a, const Bytes &b);

int memory_file();
Bytes read_all(int fd);

#endif
