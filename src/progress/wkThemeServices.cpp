#include "progress/wkThemeServices.h"

#include <atomic>

namespace {
std::atomic<TwkThemeServices*> Services{nullptr};
}

TwkThemeServices* GetThemeServices() { return Services.load(); }

void SetThemeServices(TwkThemeServices* Value) { Services.store(Value); }
