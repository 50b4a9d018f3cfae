// The downloader behind wkget: TwkDownLoader seen through the command line's
// transfer interface. Its download item adds the user's header lines to every
// request and, when the information phase is over and before any data is written,
// reports what the server said (size, ranges, ETag, Last-Modified, file name).
#pragma once
#include <memory>

#include "cli/wkCliTransfer.h"

// A transfer over a new TwkDownLoader.
std::unique_ptr<TwkCliTransfer> CreateCliDownLoader();
