// Linked with --wrap for malloc, free and write: records the decoder's heap
// requests and write calls, fails chosen requests and shortens writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>
#include <unistd.h>

#include "decoder.h"
#include "test_support.h"

extern "C" {
// Observes the decoder from below: the linker sends its malloc, free and write calls to the
// __wrap_ functions, which log them in globals and pass them on to the __real_ ones.
// recorded_decode resets those globals, switches recording on for the one decoder call and returns
// its outcome; the tests then compare the logs with exact lists of sizes. The globals have no
// locking, so decodes must run one at a time.
void *__real_malloc(size_t size);
void __real_free(void *block);
ssize_t __real_write(int fd, const void *data, size_t size);
}

namespace {

bool g_recording;
// Index of the request to fail, counted from 0 within one recording; -1 fails none.
int g_failRequest = -1;
// A write of more bytes takes this many fewer, as a device that is nearly full.
size_t g_writeShortBy;
std::vector<size_t> g_requests;
std::vector<size_t> g_writes;
// Recorded blocks not yet freed; anything left after a decode is a leak.
std::set<void *> g_live;
// Heap calls made while SIGINT was not blocked.
int g_unheldCalls;

void check_held()
{
	sigset_t mask;
	// With a null set this changes nothing and only fetches the current mask.
	sigprocmask(SIG_BLOCK, nullptr, &mask);
	if (!sigismember(&mask, SIGINT))
		g_unheldCalls++;
}

}  // namespace

extern "C" void *__wrap_malloc(size_t size)
{
	if (!g_recording)
		return __real_malloc(size);
	// The logs may allocate when they grow; with recording off, such calls are neither logged nor
	// sent round in a loop.
	g_recording = false;
	check_held();
	int index = static_cast<int>(g_requests.size());
	g_requests.push_back(size);
	// A request that is made to fail is logged all the same, so g_requests counts attempts, not
	// successes.
	void *block = index == g_failRequest ? nullptr : __real_malloc(size);
	if (block != nullptr)
		g_live.insert(block);
	g_recording = true;
	return block;
}

extern "C" void __wrap_free(void *block)
{
	if (g_recording) {
		g_recording = false;
		check_held();
		g_live.erase(block);
		g_recording = true;
	}
	__real_free(block);
}

extern "C" ssize_t __wrap_write(int fd, const void *data, size_t size)
{
	if (g_recording) {
		g_recording = false;
		g_writes.push_back(size);
		// The log keeps the size asked for. With g_writeShortBy 1, a write of 6 bytes passes on 5,
		// but one of 1 byte goes whole and never becomes an empty write.
		if (size > g_writeShortBy)
			size -= g_writeShortBy;
		g_recording = true;
	}
	return __real_write(fd, data, size);
}

namespace {

Outcome recorded_decode(const Bytes &stream, int failRequest = -1, size_t writeShortBy = 0)
{
	g_requests.clear();
	g_writes.clear();
	g_live.clear();
	g_unheldCalls = 0;
	g_failRequest = failRequest;
	g_writeShortBy = writeShortBy;
	int fd = memory_file();
	char errorText[kErrorTextSize] = {};
	g_recording = true;
	int result = LZMADecodeData(stream.data(), static_cast<int32_t>(stream.size()), errorText, fd);
	g_recording = false;
	g_writeShortBy = 0;
	Outcome o{result, errorText, read_all(fd)};
	close(fd);
	return o;
}

std::vector<size_t> chunks(std::initializer_list<size_t> sizes) { return sizes; }

TEST(DecoderHeap, BlocksRequestedFromTheHeader)
{
	Bytes data = text_bytes(1000);
	Bytes classic = make_stream(data, StreamOptions{});
	// Only the header changes, after encoding, so the dictionary request must come from this field
	// and not from the data.
	set_dictionary_field(classic, 8388608);
	StreamOptions widest;
	widest.lc = 8;
	widest.lp = 4;
	widest.pb = 4;
	Bytes widestStream = make_stream(data, widest);
	// A run of one repeated byte needs no distance above 1, so it still decodes with the one-byte
	// dictionary that field 0 gives.
	Bytes dictionaryZero = make_stream(Bytes(40000, 'z'), StreamOptions{});
	set_dictionary_field(dictionaryZero, 0);
	Bytes headerOnly(classic.begin(), classic.begin() + 13);
	struct Row {
		const char *name;
		Bytes stream;
		std::vector<size_t> requests;
	};
	// The first request is 3692 + 1536 * 2^(lc + lp) bytes: 15980 for 3 + 0 and 6295148 for 8 + 4.
	// Then come the dictionary and a block the size of the body, which is left out when there is
	// no body. Input shorter than the 13-byte header requests nothing.
	const Row rows[] = {
	    {"lc 3, lp 0, 8 MiB", classic, {15980, 8388608, classic.size() - 13}},
	    {"lc 8, lp 4", widestStream, {6295148, 65536, widestStream.size() - 13}},
	    {"dictionary field 0", dictionaryZero, {3692 + 1536 * 8, 1, dictionaryZero.size() - 13}},
	    {"no body", headerOnly, {15980, 8388608}},
	    {"too short", Bytes(classic.begin(), classic.begin() + 12), {}},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		recorded_decode(row.stream);
		EXPECT_EQ(g_requests, row.requests);
		EXPECT_TRUE(g_live.empty());
		EXPECT_EQ(g_unheldCalls, 0);
	}
}

TEST(DecoderHeap, AFailedRequestReleasesTheOthers)
{
	Bytes stream = make_stream(text_bytes(1000), StreamOptions{});
	for (int failing = 0; failing < 3; failing++) {
		SCOPED_TRACE("request " + std::to_string(failing) + " fails");
		Outcome o = recorded_decode(stream, failing);
		EXPECT_EQ(o.result, 1);
		EXPECT_EQ(o.text, "\nError: Can not allocate memory");
		// All three requests are made even when the first one fails.
		EXPECT_EQ(g_requests.size(), 3u);
		EXPECT_TRUE(g_live.empty());
		EXPECT_TRUE(g_writes.empty());
		EXPECT_EQ(g_unheldCalls, 0);
	}
}

TEST(DecoderWrites, OneWritePerChunkBoundedByTheCapacity)
{
	Bytes big = text_bytes(200000);
	Bytes exact = text_bytes(65536);
	struct Row {
		const char *name;
		Bytes stream;
		int result;
		std::vector<size_t> writes;
	};
	// 100,000 = 3 * 32768 + 1696. An exact multiple is not followed by an empty write, and an
	// early end marker still gets its partial chunk written: 33,000 = 32768 + 232.
	const Row rows[] = {
	    {"declared 100,000 of more", make_stream(big, declared_size(100000)), 0,
	     chunks({32768, 32768, 32768, 1696})},
	    {"end marker after 100,000", make_stream(prefix(big, 100000), StreamOptions{}), 0,
	     chunks({32768, 32768, 32768, 1696})},
	    {"end marker after two full chunks", make_stream(exact, StreamOptions{}), 0,
	     chunks({32768, 32768})},
	    {"declared 0", make_stream(big, declared_size(0)), 0, chunks({})},
	    {"declared 40,000, end marker after 33,000",
	     make_stream(prefix(big, 33000), declared_size(40000, true)), 1, chunks({32768, 232})},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		Outcome o = recorded_decode(row.stream);
		EXPECT_EQ(o.result, row.result);
		EXPECT_EQ(o.text, "");
		EXPECT_EQ(g_writes, row.writes);
	}
}

TEST(DecoderWrites, AWriteThatTakesAllButOneByteIsAFailure)
{
	int fd = memory_file();
	const char data[] = "abcdef";
	g_writes.clear();
	g_writeShortBy = 1;
	g_recording = true;
	int checked = MyWriteFileAndCheck(fd, data, 6);
	g_recording = false;
	g_writeShortBy = 0;
	EXPECT_EQ(checked, 0);
	// One entry: the missing byte is not tried again.
	EXPECT_EQ(g_writes, chunks({6}));
	EXPECT_TRUE(read_all(fd) == to_bytes("abcde"));
	close(fd);
}

TEST(DecoderWrites, DecodingStopsAtTheFirstWriteThatTakesAllButOneByte)
{
	Bytes big = text_bytes(100000);
	Bytes small = text_bytes(1000);
	struct Row {
		const char *name;
		Bytes stream;
		Bytes data;
	};
	const Row rows[] = {
	    {"end marker, full chunk", make_stream(big, StreamOptions{}), big},
	    {"declared size, full chunk", make_stream(big, declared_size(big.size())), big},
	    {"end marker, only chunk", make_stream(small, StreamOptions{}), small},
	    {"declared size, only chunk", make_stream(small, declared_size(small.size())), small},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		Outcome o = recorded_decode(row.stream, -1, 1);
		// The first chunk: 32768 bytes of the big data, or all 1000 of the small.
		size_t asked = std::min(row.data.size(), size_t{32768});
		EXPECT_EQ(o.result, 1);
		EXPECT_EQ(o.text, "\nError: Can not write output file");
		EXPECT_EQ(g_writes, chunks({asked}));
		EXPECT_TRUE(o.output == prefix(row.data, asked - 1));
	}
}

}  // namespace
