/*
 * Turns decoder error codes into texts and throws them as exceptions. RaiseZLibError looks up the
 * text through ZLibErrorMessage, so a code and its wording stay paired in one table.
 */
#include "zlib/wkZLibBase.h"

// The returned pointer refers to a string literal, so it stays valid for the whole run and must
// not be freed.
const char* ZLibErrorMessage(TwkZLibErrorCode Code) {
  switch (Code) {
    case zeOldInput:
      return "Old input was not completely processed";
    case zeInvalidStreamOperation:
      return "Invalid Stream operation";
    case zeInvalidCrc:
      return "Uncompressing error - invalid crc";
    case zeInvalidDataSize:
      return "Uncompressing error - invalid data size";
    case zeNotByteAligned:
      return "Bit buffer is not byte aligned";
    case zeArgumentOutOfRange:
      return "Argument out of range";
    case zeUnknownError:
      return "Unknown error";
    case zeStaticTreeLength:
      return "Static tree length illegal";
    case zeWindowFull:
      return "Window is full";
    case zeInvalidOperation:
      return "Invalid operation";
    case zeHeaderChecksum:
      return "Header checksum illegal";
    case zeCompressionMethod:
      return "Compression Method unknown";
    case zeIllegalRepLength:
      return "Illegal rep length code";
    case zeIllegalRepDist:
      return "Illegal rep dist code";
    case zeUnknownMode:
      return "Inflater unknown mode";
    case zeAdlerChecksum:
      return "Adler chksum doesn't match";
    case zeUnknownBlockType:
      return "Unknown block type ";
    case zeBrokenStoredBlock:
      return "Broken uncompressed block";
    case zeNeedDictionary:
      return "Need a dictionary";
    case zeInvalidHuffmanCode:
      return "Invalid Huffman code";
    case zeOverSubscribedCode:
      return "Huffman code lengths over-subscribed";
    case zeTruncatedData:
      return "The compressed data ends before its last member does";
    case zeInvalidHeader:
      return "Invalid gzip header";
  }
  // Reached only by a value that matches no case, such as an integer cast to the enum.
  return "";
}

// The exception carries both forms: zeInvalidCrc gives the crc text as its message and -103 in
// ErrorCode, which handlers can compare without parsing text.
void RaiseZLibError(TwkZLibErrorCode Code) { throw EwkZLibError(ZLibErrorMessage(Code), Code); }
