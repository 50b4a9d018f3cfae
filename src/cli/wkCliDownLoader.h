// The downloader behind wkget: TwkDownLoader seen through the command line's
// transfer interface. Its download item adds the user's header lines to every
// request and, when the information phase is over and before any data is written,
// reports what the server said (size, ranges, ETag, Last-Modified, file name).
#pragma once
#include <cstdint>
#include <memory>

#include "cli/wkCliTransfer.h"
#include "engine/wkDC.h"  // TwkCertificateVerifyFlags

// The components' certificate flags for the command line's TwkCliCertificateFlag
// bits (the checks the user relaxed), for one download as for several.
TwkCertificateVerifyFlags CliCertificateFlags(uint8_t Bits);

// A transfer over a new TwkDownLoader.
std::unique_ptr<TwkCliTransfer> CreateCliDownLoader();
