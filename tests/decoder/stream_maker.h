// Test streams made with the LZMA SDK's encoder.
#ifndef VQ_TESTS_DECODER_STREAM_MAKER_H
#define VQ_TESTS_DECODER_STREAM_MAKER_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct StreamOptions {
	int lc = 3;
	int lp = 0;
	int pb = 2;
	uint32_t dictionarySize = 1 << 16;
	bool endMarker = true;
	// Written into the header's size field; all 0xFF bytes when absent.
	bool declared = false;
	uint64_t declaredSize = 0;
};

// Header and body of an LZMA-alone stream of data.
Bytes make_stream(const Bytes &data, const StreamOptions &options);
// Options for declared-size mode with the data's own size and no end marker.
StreamOptions declared_size(uint64_t size, bool endMarker = false);

Bytes random_bytes(size_t size, uint32_t seed);
// Text-like, compressible bytes.
Bytes text_bytes(size_t size);
Bytes to_bytes(const std::string &text);

void set_dictionary_field(Bytes &stream, uint32_t value);

#endif
