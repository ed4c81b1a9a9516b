// The LZMA-alone decode driver: header, memory, and the loop that streams
// the decoded bytes to a descriptor.
#include "decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "interrupts.h"
#include "lzma_classic.h"

const char *kCantReadMessage = "Can not read input file";
const char *kCantWriteMessage = "Can not write output file";
const char *kCantAllocateMessage = "Can not allocate memory";

unsigned char g_OutBuffer[32768];

namespace {

using lzma_classic::kPropertiesSize;
constexpr int32_t kSizeBytes = 8;
constexpr int32_t kHeaderSize = kPropertiesSize + kSizeBytes;
constexpr uint32_t kChunkSize = sizeof g_OutBuffer;
constexpr uint32_t kCopyStep = 1u << 20;

// The header's size bytes: the count still to produce, 64 bits in two halves,
// or, when all eight are 0xFF, no count and an end marker to come.
struct Remaining {
	uint32_t low;
	uint32_t high;
	bool endMarkerMode;
};

// Reads the size bytes, none at or beyond length, and then the properties;
// 0, or 1 with the failure's text appended.
int read_header(const unsigned char *stream, int32_t length, char *errorText,
                Remaining *remain, lzma_classic::LzmaProperties *properties)
{
	if (length <= 4)
		return PrintError(errorText, kCantReadMessage);

	remain->low = 0;
	remain->high = 0;
	remain->endMarkerMode = true;
	for (int32_t i = 0; i < kSizeBytes; i++) {
		int32_t offset = kPropertiesSize + i;
		if (offset >= length)
			return PrintError(errorText, kCantReadMessage);
		uint32_t b = stream[offset];
		if (b != 0xFF)
			remain->endMarkerMode = false;
		if (i < 4)
			remain->low |= b << (8 * i);
		else
			remain->high |= b << (8 * (i - 4));
	}

	if (lzma_classic::LzmaDecodeProperties(properties, stream, kPropertiesSize) != 0)
		return PrintError(errorText, "Incorrect stream properties");
	return 0;
}

// Matches reach anywhere in the dictionary: on 4 KiB pages the decode loop
// stalls on TLB misses (huge pages measured about 2% faster).  Only whole
// 2 MiB stretches inside the block; contents and size are unchanged.
void prefer_huge_pages(void *block, size_t size)
{
#ifdef MADV_HUGEPAGE
	const uintptr_t hugeMask = (uintptr_t{1} << 21) - 1;
	uintptr_t start = (reinterpret_cast<uintptr_t>(block) + hugeMask) & ~hugeMask;
	uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~hugeMask;
	if (end > start)
		madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
	(void)block;
	(void)size;
#endif
}

// The launcher's stream is mapped from the executable, and the copy would
// leave all of it resident; so the whole pages already copied are handed back
// as the copy goes.  MADV_PAGEOUT keeps the contents of any kind of memory
// (MADV_DONTNEED would zero a caller's anonymous buffer); where it is refused
// or unknown the pages simply stay.
void copy_body(unsigned char *body, const unsigned char *stream, uint32_t length)
{
	const unsigned char *from = stream + kHeaderSize;
	uint32_t size = length - kHeaderSize;
#ifdef MADV_PAGEOUT
	const uintptr_t pageMask = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1;
	const uintptr_t start = reinterpret_cast<uintptr_t>(stream);
	uintptr_t released = (start + pageMask) & ~pageMask;
#endif
	for (uint32_t done = 0; done < size;) {
		uint32_t step = size - done < kCopyStep ? size - done : kCopyStep;
		memcpy(body + done, from + done, step);
		done += step;
#ifdef MADV_PAGEOUT
		uintptr_t copied = (reinterpret_cast<uintptr_t>(from) + done) & ~pageMask;
		if (copied > released) {
			madvise(reinterpret_cast<void *>(released), copied - released, MADV_PAGEOUT);
			released = copied;
		}
#endif
	}
}

}  // namespace

// One write, not retried: into the blocking pipe a chunk goes whole unless
// something went wrong, and the caller takes a short count for a failure.
int32_t MyWriteFile(int fd, const void *data, uint32_t size)
{
	if (size == 0)
		return 0;
	return static_cast<int32_t>(write(fd, data, size));
}

int MyWriteFileAndCheck(int fd, const void *data, uint32_t size)
{
	return MyWriteFile(fd, data, size) == static_cast<int32_t>(size) ? 1 : 0;
}

int PrintError(char *buffer, const char *message)
{
	static constexpr char kPrefix[] = "\nError: ";
	char *end = buffer + strlen(buffer);
	memcpy(end, kPrefix, sizeof kPrefix - 1);
	end += sizeof kPrefix - 1;
	size_t length = strlen(message);
	memcpy(end, message, length + 1);
	return 1;
}

int LZMADecodeData(const unsigned char *stream, int32_t length, char *errorText, int fd)
{
	lzma_classic::LzmaDecoderState state;
	Remaining remain;
	if (read_header(stream, length, errorText, &remain, &state.properties) != 0)
		return 1;

	uint32_t bodySize = static_cast<uint32_t>(length - kHeaderSize);
	state.probs = static_cast<uint16_t *>(
	    held_malloc(lzma_classic::LzmaGetNumProbs(&state.properties) * sizeof(uint16_t)));
	state.dictionary = static_cast<unsigned char *>(held_malloc(state.properties.dictionarySize));
	unsigned char *body =
	    bodySize > 0 ? static_cast<unsigned char *>(held_malloc(bodySize)) : nullptr;
	int result = 0;
	if (state.probs == nullptr || state.dictionary == nullptr || (bodySize > 0 && body == nullptr)) {
		PrintError(errorText, kCantAllocateMessage);
		result = 1;
	} else {
		prefer_huge_pages(state.dictionary, state.properties.dictionarySize);
		prefer_huge_pages(body, bodySize);
		copy_body(body, stream, static_cast<uint32_t>(length));
		const unsigned char *input = body;
		uint32_t unconsumed = bodySize;
		state.remainLen = lzma_classic::kNeedsInit;
		for (;;) {
			uint32_t capacity = kChunkSize;
			if (!remain.endMarkerMode && remain.high == 0 && remain.low < kChunkSize)
				capacity = remain.low;
			uint32_t consumed;
			uint32_t produced;
			int res = lzma_classic::LzmaDecode(&state, input, unconsumed, &consumed,
			                                   g_OutBuffer, capacity, &produced);
			if (res != 0) {
				// A number into the caller's buffer takes no heap: no hold.
				sprintf(errorText + strlen(errorText), "\nDecoding error = %d\n", res);
				result = 1;
				break;
			}
			input += consumed;
			unconsumed -= consumed;
			if (fd != 0 && !MyWriteFileAndCheck(fd, g_OutBuffer, produced)) {
				PrintError(errorText, kCantWriteMessage);
				result = 1;
				break;
			}
			if (remain.low < produced)
				remain.high--;
			remain.low -= produced;
			bool remainsZero = remain.low == 0 && remain.high == 0;
			if (produced == 0) {
				// The end marker came, or in declared-size mode maybe too early.
				result = remain.endMarkerMode || remainsZero ? 0 : 1;
				break;
			}
			if (!remain.endMarkerMode && remainsZero)
				break;
		}
	}
	held_free(state.probs);
	held_free(state.dictionary);
	held_free(body);
	return result;
}
