// Decodes an LZMA-alone stream held in memory and streams the result to a
// descriptor in chunks of g_OutBuffer's size.
#ifndef VQ_DECODER_DECODER_H
#define VQ_DECODER_DECODER_H

#include <cstddef>
#include <cstdint>

extern const char *kCantReadMessage;
extern const char *kCantWriteMessage;
extern const char *kCantAllocateMessage;

// The error text that callers lend LZMADecodeData, zeroed, in bytes.
constexpr size_t kErrorTextSize = 800;

// The last chunk decoded; the only state that outlives a call.
extern unsigned char g_OutBuffer[32768];

// Returns 0 when the whole stream was decoded and written, else 1, in most
// cases with a text appended to errorText.  fd 0 decodes without writing.
int LZMADecodeData(const unsigned char *stream, int32_t length, char *errorText, int fd);

// One write call, its result unchanged; 0 without a call for size 0.
int32_t MyWriteFile(int fd, const void *data, uint32_t size);
// 1 when all size bytes were written by one write call, else 0.
int MyWriteFileAndCheck(int fd, const void *data, uint32_t size);
// Appends "\nError: " and message to buffer, unbounded; returns 1.
int PrintError(char *buffer, const char *message);

#endif
