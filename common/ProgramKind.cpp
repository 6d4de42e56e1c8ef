/*
 * Process-wide variant, Service until SetProgramKind changes it; atomic, so any thread may read
 * it.
 */
#include "ProgramKind.h"

#include <atomic>

namespace {
std::atomic<ProgramKind> s_kind{ProgramKind::Service};
}

void SetProgramKind(ProgramKind kind)
{
    s_kind.store(kind);
}

ProgramKind CurrentProgramKind()
{
    return s_kind.load();
}
